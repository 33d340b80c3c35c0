#include "cmd/quorlet/uninstall/terminal_prompts.h"

#include "base/format.h"
#include "base/utf8.h"

namespace quorlet::cmd {

base::Result<std::string> TerminalPrompts::ReadLine() {
  Q_ASSIGN_OR_RETURN(std::string line, in_.ReadLine());
  return std::string(base::TrimUnicodeSpace(line));
}

base::Result<bool> TerminalPrompts::Confirm(std::string_view question, bool default_yes) {
  // A prompt that cannot be shown still gets its answer read.
  (void)out_.Write(base::Format("%s %s: ", question, default_yes ? "[Y/n]" : "[y/N]"));
  Q_ASSIGN_OR_RETURN(std::string answer, ReadLine());
  for (char& c : answer) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (answer == "y" || answer == "yes") return true;
  if (answer == "n" || answer == "no") return false;
  return default_yes;
}

base::Result<std::string> TerminalPrompts::Input(std::string_view prompt) {
  (void)out_.Write(base::Format("%s ", prompt));
  return ReadLine();
}

}  // namespace quorlet::cmd
