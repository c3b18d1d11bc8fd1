/*
 * Assembles help text from blocks that end in a line feed, so that joining them with one more line
 * feed leaves a single empty line between them. helpScreen puts the command's description in front
 * of usageScreen, which asks the command for its flags and subcommands and leaves out the blocks
 * that would have nothing to list. Nothing is printed here: the caller gets a string.
 */
#include "cli/help_screen.h"

#include <algorithm>
#include <string_view>
#include <vector>

namespace vrk::cli {
namespace {

constexpr std::size_t kMinNameWidth = 11;

std::string trimRight(std::string_view text) {
  const auto end = text.find_last_not_of(" \t\n\r\v\f");
  // Text of nothing but white space gives npos and becomes the empty string, which helpScreen
  // treats as no description.
  return std::string(end == std::string_view::npos ? "" : text.substr(0, end + 1));
}

std::string useLine(const Command& command) {
  std::string line = command.parent() ? command.parent()->path() + " " + command.use : command.use;
  // A use text that already places [flags] keeps it where it stands and gets no second one.
  if (!command.flags().usages().empty() && line.find("[flags]") == std::string::npos) line += " [flags]";
  return line;
}

std::string usageBlock(const Command& command) {
  std::string block = "Usage:\n";
  // A command with neither a handler nor subcommands still gets its use line, so the heading does
  // not stand alone.
  if (command.runnable() || !command.hasSubcommands()) block += "  " + useLine(command) + "\n";
  if (command.hasSubcommands()) block += "  " + command.path() + " [command]\n";
  return block;
}

std::string commandsBlock(const Command& command) {
  const auto subcommands = command.subcommands();
  std::size_t width = kMinNameWidth;
  // The width is at least that of the longest name, so the resize below pads and does not cut:
  // "backup" gets 5 spaces to reach 11, then the separating one.
  for (const Command* sub : subcommands) width = std::max(width, sub->name().size());
  std::string block = "Available Commands:\n";
  for (const Command* sub : subcommands) {
    std::string name = sub->name();
    name.resize(width, ' ');
    block += "  " + name + " " + sub->shortText + "\n";
  }
  return block;
}

}  // namespace

std::string helpScreen(const Command& command) {
  const std::string head = trimRight(command.longText.empty() ? command.shortText : command.longText);
  return (head.empty() ? "" : head + "\n\n") + usageScreen(command);
}

std::string usageScreen(const Command& command) {
  std::vector<std::string> blocks{usageBlock(command)};
  if (command.hasSubcommands()) blocks.push_back(commandsBlock(command));
  if (const std::string flags = command.flags().usages(); !flags.empty())
    blocks.push_back("Flags:\n" + flags);
  if (command.hasSubcommands()) {
    blocks.push_back("Use \"" + command.path() +
                     " [command] --help\" for more information about a command.\n");
  }
  std::string screen;
  for (const std::string& block : blocks) screen += (screen.empty() ? "" : "\n") + block;
  return screen;
}

}  // namespace vrk::cli
