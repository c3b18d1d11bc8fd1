// The flags of one command: each bound to a variable of the caller, set from
// the words of a command line, and listed in the command's help screen.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "util/error.h"

namespace vrk::cli {

inline constexpr char kNoLetter = '\0';

// How a flag is named on the command line and described in help.
struct FlagNames {
  std::string name;         // given as --name
  char letter = kNoLetter;  // given as -l; kNoLetter when the flag has none
  std::string help;
};

struct Flag {
  using Target = std::variant<bool*, std::string*, std::uint16_t*>;

  FlagNames names;
  Target target;            // the caller's variable the flag writes
  std::string defaultText;  // default value as help shows it
  bool defaultIsZero;       // empty string, false or 0: help shows no default

  // A boolean flag stands alone; the others take a value.
  bool takesValue() const;
  // "string", "uint16", or empty for a boolean.
  std::string_view typeName() const;
  // The flag as help writes it: "-s, --volume-size" or "--volume-size".
  std::string display() const;
  // Converts value and stores it in the target; on failure the target keeps
  // its value and the error names the value and the flag.
  Status set(std::string_view value) const;
};

// True for a word that the parser reads as flags: "-x...", "--name...", but
// neither a lone "-" nor the terminator "--".
bool isFlagWord(std::string_view word);

class FlagSet {
 public:
  // Each registers a flag and sets target to the default at once. Fails
  // when the long name or the letter is already taken in this set.
  Status addBool(FlagNames names, bool defaultValue, bool& target);
  Status addString(FlagNames names, std::string defaultValue, std::string& target);
  Status addUint16(FlagNames names, std::uint16_t defaultValue, std::uint16_t& target);

  const Flag* lookup(std::string_view name) const;
  const Flag* lookupLetter(char letter) const;

  // Sets the flags that args give and returns the remaining words in order:
  // those not starting with "-", a lone "-", and every word after "--".
  // Stops at the first error: an unknown flag, a missing or invalid value.
  Result<std::vector<std::string>> parse(std::span<const std::string> args);

  // Number of words from args[i] on that form one well-formed flag of this
  // set (1, or 2 when the value is the next word), without setting it; 0
  // when args[i] is no flag word or not one this set accepts.
  std::size_t flagWords(std::span<const std::string> args, std::size_t i) const;

  // The lines of the "Flags:" block: sorted by long name, help texts in one
  // column three spaces after the widest flag, non-zero defaults appended.
  std::string usages() const;

 private:
  enum class Apply { set, skip };
  Result<std::size_t> scanFlag(std::span<const std::string> args, std::size_t i, Apply how) const;
  Result<std::size_t> scanLong(std::span<const std::string> args, std::size_t i, Apply how) const;
  Result<std::size_t> scanLetters(std::span<const std::string> args, std::size_t i, Apply how) const;
  static Status store(const Flag& flag, std::string_view value, Apply how);
  Status add(Flag flag);

  std::vector<Flag> flags_;  // in the order added
};

}  // namespace vrk::cli
