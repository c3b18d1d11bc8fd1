// A tree of commands: each with its own flags, an optional run handler and
// subcommands. Executing the root on a command line picks the command that
// the leading words name, sets its flags, and either shows help or runs it.
//
// Hand-written: the help screens and error texts must match the tool's
// documented output byte for byte, which no available parser library
// produces.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "cli/flag_set.h"
#include "util/error.h"

namespace vrk::cli {

class Command {
 public:
  // Receives the command and its words that are neither flags nor
  // subcommand names. An error it returns is what execute returns.
  using RunHandler = std::function<Status(Command& command, const std::vector<std::string>& args)>;

  // use is the command's name, optionally followed by a description of its
  // arguments ("help [command]").
  explicit Command(std::string use, std::string shortText = "", std::string longText = "");
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  std::string use;
  std::string shortText;  // one line, in the parent's list of commands
  std::string longText;   // heads the command's help screen; shortText when empty
  RunHandler run;         // none: the command only groups subcommands
  // Set on a command or an ancestor: a failure is only returned, without the
  // parser's "Error: ..." line (silenceErrors) or usage screen (silenceUsage)
  // on the error stream.
  bool silenceErrors = false;
  bool silenceUsage = false;

  FlagSet& flags() { return flags_; }
  const FlagSet& flags() const { return flags_; }

  // Attaches child below this command and returns it.
  Command& addCommand(std::unique_ptr<Command> child);

  // The first word of use.
  std::string name() const;
  // Names from the root down to this command, separated by spaces.
  std::string path() const;
  const Command* parent() const { return parent_; }
  Command& root();
  bool runnable() const { return static_cast<bool>(run); }
  bool hasSubcommands() const { return !children_.empty(); }
  // A command that only groups others accepts no words but their names.
  bool needsSubcommand() const { return hasSubcommands() && !runnable(); }
  // True for the `help` command that execute adds.
  bool isHelpCommand() const { return isHelpCommand_; }
  // Subcommands sorted by name.
  std::vector<const Command*> subcommands() const;
  Command* subcommand(std::string_view name) const;

  // Parses args (the command line without the program name) against this
  // command as the root, then prints help on out or runs the chosen
  // command. Every command gets a -h/--help flag and, when this command has
  // subcommands, a `help` subcommand is added to it. Returns the first
  // error of parsing or the run handler's error unchanged.
  Status execute(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

  // Where help of this tree goes: the out stream of the running execute.
  std::ostream& out();

 private:
  struct Located {
    Command* command;
    std::vector<std::string> rest;  // args without the subcommand names
  };

  void prepare();
  void addHelpFlags();
  Located locate(const std::vector<std::string>& args);
  Status dispatch(const std::vector<std::string>& args, Command*& chosen);
  bool silenced(bool Command::*setting) const;
  static std::unique_ptr<Command> newHelpCommand(const std::string& rootPath);

  FlagSet flags_;
  bool helpRequested_ = false;
  bool isHelpCommand_ = false;
  Command* parent_ = nullptr;
  std::vector<std::unique_ptr<Command>> children_;
  std::ostream* out_ = nullptr;
};

// The error for a word that names no subcommand of command, with the
// suggestions of close names.
Error unknownCommand(const Command& command, std::string_view word);

// Index of the first word in args that is not a flag of command, or
// args.size() when a "--", a flag that command does not accept or the end
// comes first.
std::size_t firstWord(const Command& command, const std::vector<std::string>& args);

}  // namespace vrk::cli
