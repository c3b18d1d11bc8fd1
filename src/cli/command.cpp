/*
 * Runs a command line against a tree of commands. execute first completes the tree with help, then
 * dispatch uses locate to walk down to the named command, parses the remaining words with that
 * command's flags, and shows help or calls its handler. Parents own their children, which point
 * back to them; output and silence settings are found by climbing those links.
 */
#include "cli/command.h"

#include <algorithm>
#include <iostream>

#include "cli/help_screen.h"
#include "cli/suggestions.h"
#include "util/quote.h"

namespace vrk::cli {

Command::Command(std::string use, std::string shortText, std::string longText)
    : use(std::move(use)), shortText(std::move(shortText)), longText(std::move(longText)) {}

Command& Command::addCommand(std::unique_ptr<Command> child) {
  child->parent_ = this;
  // The vector holds pointers, so the returned reference stays valid when more children are added.
  children_.push_back(std::move(child));
  return *children_.back();
}

std::string Command::name() const {
  return use.substr(0, use.find(' '));
}

std::string Command::path() const {
  return parent_ ? parent_->path() + " " + name() : name();
}

Command& Command::root() {
  return parent_ ? parent_->root() : *this;
}

std::vector<const Command*> Command::subcommands() const {
  std::vector<const Command*> sorted;
  for (const auto& child : children_) sorted.push_back(child.get());
  std::ranges::sort(sorted, {}, [](const Command* c) { return c->name(); });
  return sorted;
}

Command* Command::subcommand(std::string_view name) const {
  for (const auto& child : children_) {
    if (child->name() == name) return child.get();
  }
  return nullptr;
}

// The stream is set only on the command that execute was called on, so a subcommand finds it by
// climbing. Outside execute this falls back to std::cout.
std::ostream& Command::out() {
  for (Command* c = this; c; c = c->parent_) {
    if (c->out_) return *c->out_;
  }
  return std::cout;
}

Status Command::execute(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  prepare();
  out_ = &out;
  Command* chosen = this;
  const Status status = dispatch(args, chosen);
  // Flushed before the error text is written, so that both appear in order when the streams share
  // a terminal.
  out.flush();
  out_ = nullptr;
  if (!status) {
    if (!chosen->silenced(&Command::silenceErrors)) err << "Error: " << status.error().message() << "\n";
    if (!chosen->silenced(&Command::silenceUsage)) err << usageScreen(*chosen);
    err.flush();
  }
  return status;
}

void Command::prepare() {
  // Added before the help flags so that the help command gets one too. A repeated execute finds it
  // present and adds nothing.
  if (hasSubcommands() && !subcommand("help")) addCommand(newHelpCommand(path()));
  addHelpFlags();
}

void Command::addHelpFlags() {
  // The flag writes its default only when it is registered, so a repeated execute must clear an
  // earlier request here. If the command defines its own "help" flag, this field stays false.
  helpRequested_ = false;
  if (!flags_.lookup("help")) {
    // A command that already uses -h for something else keeps it and gets only --help.
    const char letter = flags_.lookupLetter('h') ? kNoLetter : 'h';
    // Cannot fail: the name and the letter were just found free.
    static_cast<void>(flags_.addBool({"help", letter, "help for " + name()}, false, helpRequested_));
  }
  for (const auto& child : children_) child->addHelpFlags();
}

// Follows the leading words that name subcommands, skipping the flags of
// the command reached so far; the flags are left for the final command.
Command::Located Command::locate(const std::vector<std::string>& args) {
  Located located{this, args};
  for (;;) {
    // Searches again from the front after each step, because the flags of the command just reached
    // decide which words are values. With a value flag -s, "-s 5 list" finds "list" at index 2.
    const std::size_t at = firstWord(*located.command, located.rest);
    if (at == located.rest.size()) return located;
    Command* child = located.command->subcommand(located.rest[at]);
    if (!child) return located;
    located.rest.erase(located.rest.begin() + static_cast<std::ptrdiff_t>(at));
    located.command = child;
  }
}

Status Command::dispatch(const std::vector<std::string>& args, Command*& chosen) {
  Located located = locate(args);
  Command& command = *located.command;
  // Set before anything can fail, so that execute prints the usage of the command reached.
  chosen = &command;
  if (command.needsSubcommand()) {
    // Reported ahead of flag errors. With flags alone there is no such word, and the call goes on
    // to parsing and help.
    const std::size_t at = firstWord(command, located.rest);
    if (at < located.rest.size()) return std::unexpected(unknownCommand(command, located.rest[at]));
  }
  auto words = command.flags_.parse(located.rest);
  if (!words) return std::unexpected(words.error());
  if (command.helpRequested_ || !command.runnable()) {
    command.out() << helpScreen(command);
    return {};
  }
  return command.run(command, *words);
}

bool Command::silenced(bool Command::*setting) const {
  for (const Command* c = this; c; c = c->parent_) {
    if (c->*setting) return true;
  }
  return false;
}

std::unique_ptr<Command> Command::newHelpCommand(const std::string& rootPath) {
  auto help = std::make_unique<Command>(
      "help [command]", "Help about any command",
      "Shows the help screen of any command.\nType " + rootPath + " help followed by the command's path.");
  help->isHelpCommand_ = true;
  help->run = [](Command& self, const std::vector<std::string>& topic) -> Status {
    // Read when the handler runs, since the parent is only known once addCommand has attached the
    // command.
    Command* shown = self.parent_;
    for (const std::string& word : topic) {
      Command* next = shown->subcommand(word);
      if (!next && shown->needsSubcommand()) return std::unexpected(unknownCommand(*shown, word));
      // A runnable command or one without subcommands may take arguments, so an unmatched word
      // ends the walk and help for the command reached is shown.
      if (!next) break;
      shown = next;
    }
    self.out() << helpScreen(*shown);
    return {};
  };
  return help;
}

Error unknownCommand(const Command& command, std::string_view word) {
  std::vector<std::string> names;
  for (const Command* sub : command.subcommands()) {
    if (!sub->isHelpCommand()) names.push_back(sub->name());
  }
  return Error("unknown command " + quote(word) + " for " + quote(command.path()) +
               suggestionsText(suggestionsFor(word, names)));
}

std::size_t firstWord(const Command& command, const std::vector<std::string>& args) {
  std::size_t i = 0;
  while (i < args.size()) {
    if (args[i] == "--") return args.size();
    if (!isFlagWord(args[i])) return i;
    const std::size_t used = command.flags().flagWords(args, i);
    // Whether an unaccepted flag takes the next word is unknown, so the search gives up and leaves
    // the error to parse. Adding 0 would also loop forever.
    if (used == 0) return args.size();
    i += used;
  }
  return args.size();
}

}  // namespace vrk::cli
