/*
 * Registers flags bound to the caller's variables, reads them from command-line words and formats
 * their help lines. parse and flagWords share the same scanners, so they agree on how many words a
 * flag uses; only parse passes Apply::set, which makes store write to the variables. The caller's
 * variables must outlive the set, since flags keep plain pointers to them.
 */
#include "cli/flag_set.h"

#include <algorithm>

#include "cli/parse_value.h"
#include "util/quote.h"

namespace vrk::cli {
namespace {

// Joins several lambdas into one callable for std::visit. A new alternative in Flag::Target
// without a matching lambda fails to compile.
template <class... Handlers>
struct Overloaded : Handlers... {
  using Handlers::operator()...;
};

std::unexpected<Error> needsArgument(std::string_view flag) {
  return fail("flag needs an argument: " + std::string(flag));
}

}  // namespace

bool Flag::takesValue() const {
  return !std::holds_alternative<bool*>(target);
}

std::string_view Flag::typeName() const {
  return std::visit(Overloaded{[](bool*) { return std::string_view(); },
                               [](std::string*) { return std::string_view("string"); },
                               [](std::uint16_t*) { return std::string_view("uint16"); }},
                    target);
}

std::string Flag::display() const {
  if (names.letter == kNoLetter) return "--" + names.name;
  return std::string("-") + names.letter + ", --" + names.name;
}

// The lambdas convert first and assign only on success. It can be const because it writes through
// the pointer, not to the flag itself.
Status Flag::set(std::string_view value) const {
  const Status stored = std::visit(Overloaded{[&](bool* out) -> Status {
                                                auto parsed = parseBool(value);
                                                if (!parsed) return std::unexpected(parsed.error());
                                                *out = *parsed;
                                                return {};
                                              },
                                              [&](std::string* out) -> Status {
                                                *out = value;
                                                return {};
                                              },
                                              [&](std::uint16_t* out) -> Status {
                                                auto parsed = parseUint16(value);
                                                if (!parsed) return std::unexpected(parsed.error());
                                                *out = *parsed;
                                                return {};
                                              }},
                                   target);
  if (stored) return {};
  return fail("invalid argument " + quote(value) + " for " + quote(display()) +
              " flag: " + stored.error().message());
}

bool isFlagWord(std::string_view word) {
  // A negative number such as "-5" also counts as a flag word, so as an argument it has to follow
  // "--".
  return word.size() > 1 && word[0] == '-' && word != "--";
}

Status FlagSet::addBool(FlagNames names, bool defaultValue, bool& target) {
  target = defaultValue;
  return add(Flag{std::move(names), &target, defaultValue ? "true" : "false", !defaultValue});
}

Status FlagSet::addString(FlagNames names, std::string defaultValue, std::string& target) {
  target = defaultValue;
  const bool zero = defaultValue.empty();
  return add(Flag{std::move(names), &target, quote(defaultValue), zero});
}

Status FlagSet::addUint16(FlagNames names, std::uint16_t defaultValue, std::uint16_t& target) {
  target = defaultValue;
  return add(Flag{std::move(names), &target, std::to_string(defaultValue), defaultValue == 0});
}

Status FlagSet::add(Flag flag) {
  if (lookup(flag.names.name) != nullptr) return fail("flag redefined: " + flag.names.name);
  // Flags without a letter all hold kNoLetter, which must not count as a clash.
  if (flag.names.letter != kNoLetter && lookupLetter(flag.names.letter) != nullptr) {
    // The cast keeps a byte of 0x80 or more positive where char is signed: 0xE9 becomes 233, not
    // -23.
    return fail("flag letter " + quoteRune(static_cast<unsigned char>(flag.names.letter)) +
                " redefined: " + flag.names.name);
  }
  flags_.push_back(std::move(flag));
  return {};
}

// The pointer leads into flags_ and may dangle after the next flag is added.
const Flag* FlagSet::lookup(std::string_view name) const {
  const auto found =
      std::ranges::find(flags_, name, [](const Flag& f) { return std::string_view(f.names.name); });
  return found == flags_.end() ? nullptr : &*found;
}

const Flag* FlagSet::lookupLetter(char letter) const {
  // Without this check the search would match the first flag that has no letter.
  if (letter == kNoLetter) return nullptr;
  const auto found = std::ranges::find(flags_, letter, [](const Flag& f) { return f.names.letter; });
  return found == flags_.end() ? nullptr : &*found;
}

// Flags met before an error stay set. With a boolean -v and a value flag --size, the words "-v
// data --size 5 -- -x" return "data" and "-x".
Result<std::vector<std::string>> FlagSet::parse(std::span<const std::string> args) {
  std::vector<std::string> words;
  for (std::size_t i = 0; i < args.size();) {
    // Tested before isFlagWord, which is false for "--" and would let it through as an ordinary
    // word. A "--" right after a flag that needs a value never gets here, since the scan takes it
    // as the value.
    if (args[i] == "--") {
      words.insert(words.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      break;
    }
    if (!isFlagWord(args[i])) {
      words.push_back(args[i++]);
      continue;
    }
    auto used = scanFlag(args, i, Apply::set);
    if (!used) return std::unexpected(used.error());
    i += *used;
  }
  return words;
}

std::size_t FlagSet::flagWords(std::span<const std::string> args, std::size_t i) const {
  if (i >= args.size() || !isFlagWord(args[i])) return 0;
  // Any scan error becomes 0, including a value missing at the end. Values are not converted, so a
  // malformed one still counts as part of its flag.
  return scanFlag(args, i, Apply::skip).value_or(0);
}

// Returns the number of words used. args[i] must be a flag word, so at least one character follows
// the first dash.
Result<std::size_t> FlagSet::scanFlag(std::span<const std::string> args, std::size_t i, Apply how) const {
  return args[i].starts_with("--") ? scanLong(args, i, how) : scanLetters(args, i, how);
}

// --name, --name=value, or --name value for a flag that takes one.
Result<std::size_t> FlagSet::scanLong(std::span<const std::string> args, std::size_t i, Apply how) const {
  const std::string_view word = args[i];
  const std::string_view body = word.substr(2);
  if (body.starts_with('-') || body.starts_with('=')) return fail("bad flag syntax: " + std::string(word));
  const auto equals = body.find('=');
  // Without "=" the position is npos and the name is the whole body.
  const std::string_view name = body.substr(0, equals);
  const Flag* flag = lookup(name);
  if (flag == nullptr) return fail("unknown flag: --" + std::string(name));
  // This form also lets a boolean be turned off, as in "--quiet=false", and lets a string be set
  // to empty with "--name=".
  if (equals != std::string_view::npos) {
    if (auto st = store(*flag, body.substr(equals + 1), how); !st) return std::unexpected(st.error());
    return 1;
  }
  // A boolean never takes the next word: in "--quiet false" the second word remains an argument.
  if (!flag->takesValue()) {
    if (auto st = store(*flag, "true", how); !st) return std::unexpected(st.error());
    return 1;
  }
  if (i + 1 >= args.size()) return needsArgument(word);
  // The next word is taken whatever it looks like, so "--name --other" stores "--other".
  if (auto st = store(*flag, args[i + 1], how); !st) return std::unexpected(st.error());
  return 2;
}

// A group of letters: each boolean letter stands alone; a letter that takes
// a value takes the rest of the group (after an optional "=") or, at the end
// of the group, the next word. "-l=value" sets a boolean letter as well.
Result<std::size_t> FlagSet::scanLetters(std::span<const std::string> args, std::size_t i, Apply how) const {
  // With a boolean v and a value letter s, "-vs5" sets v, gives s "5" and uses one word, while
  // "-vs 5" gives the same values and uses two.
  const std::string_view group = std::string_view(args[i]).substr(1);
  for (std::size_t at = 0; at < group.size(); ++at) {
    const Flag* flag = lookupLetter(group[at]);
    if (flag == nullptr) {
      // Lookup goes byte by byte, but the message decodes from this position so that it can show a
      // whole multibyte character.
      return fail("unknown shorthand flag: " + quoteRune(decodeRune(group.substr(at)).rune) + " in -" +
                  std::string(group));
    }
    const std::string_view rest = group.substr(at + 1);
    // Comes before the boolean case, which would otherwise treat "=" as the next letter. Only one
    // "=" is dropped: "-s==5" stores "=5".
    if (rest.starts_with('=')) {
      if (auto st = store(*flag, rest.substr(1), how); !st) return std::unexpected(st.error());
      return 1;
    }
    if (!flag->takesValue()) {
      if (auto st = store(*flag, "true", how); !st) return std::unexpected(st.error());
      continue;
    }
    if (!rest.empty()) {
      if (auto st = store(*flag, rest, how); !st) return std::unexpected(st.error());
      return 1;
    }
    if (i + 1 >= args.size()) {
      return needsArgument(quoteRune(static_cast<unsigned char>(group[at])) + " in -" + std::string(group));
    }
    if (auto st = store(*flag, args[i + 1], how); !st) return std::unexpected(st.error());
    return 2;
  }
  // Reached when every letter in the group was a boolean without "=".
  return 1;
}

// When skipping, the value is not even parsed, so flagWords has no effect on the caller's
// variables.
Status FlagSet::store(const Flag& flag, std::string_view value, Apply how) {
  return how == Apply::set ? flag.set(value) : Status{};
}

std::string FlagSet::usages() const {
  std::vector<const Flag*> sorted;
  for (const Flag& flag : flags_) sorted.push_back(&flag);
  std::ranges::sort(sorted, {}, [](const Flag* f) { return f->names.name; });

  const auto left = [](const Flag& flag) {
    // Four spaces stand in for "-s, " so that the long names line up.
    std::string text = flag.names.letter == kNoLetter ? "    --" + flag.names.name : flag.display();
    if (flag.takesValue()) text += " " + std::string(flag.typeName());
    return text;
  };
  std::size_t width = 0;
  for (const Flag* flag : sorted) width = std::max(width, left(*flag).size());

  std::string out;
  for (const Flag* flag : sorted) {
    std::string line = "  " + left(*flag);
    // The line already holds two spaces of indent, hence the minus 2. With a width of 20 and a
    // flag text of 12, 11 spaces follow and the help starts at column 25, counted from 0. The
    // width is the maximum, so the count cannot go below 3.
    line.append(width - (line.size() - 2) + 3, ' ');
    line += flag->names.help;
    // A flag with neither help nor a shown default ends in padding, which the loop below strips.
    if (!flag->defaultIsZero) line += " (default " + flag->defaultText + ")";
    while (line.ends_with(' ')) line.pop_back();
    out += line + "\n";
  }
  return out;
}

}  // namespace vrk::cli
