/*
 * Builds a command's usage line from its declaration alone, appending each part with its own
 * leading space so that absent parts leave no gap.
 */
#include "cliref/render.h"

namespace quorlet::cliref {

std::string Synopsis(const Command& command) {
  std::string text = "quorlet";
  for (std::string_view word : command.path) text.append(" ").append(word);
  if (!command.args.empty()) text.append(" ").append(command.args);
  for (const Flag& flag : command.flags) {
    text.append(" [").append(flag.name);
    // A boolean flag stays "[--user]"; a valued one becomes "[--name NAME]".
    if (!flag.value.empty()) text.append(" ").append(flag.value);
    text.append("]");
  }
  return text;
}

}  // namespace quorlet::cliref
