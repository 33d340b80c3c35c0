#include "cmd/quorlet/uninstall/terminal_prompts.h"

#include <algorithm>

#include "base/format.h"
#include "base/utf8.h"

namespace quorlet::cmd {
namespace {

// Yes in either catalogue's language, after lower-casing.
constexpr std::string_view kYes[] = {"y", "yes", "예", "네"};

}  // namespace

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
  if (answer.empty()) return default_yes;
  // Anything else is no, "nope" and "아니요" included: the questions remove
  // what cannot be recovered, so no answer that may mean no takes a yes
  // default.
  return std::ranges::find(kYes, answer) != std::end(kYes);
}

base::Result<std::string> TerminalPrompts::Input(std::string_view prompt) {
  (void)out_.Write(base::Format("%s ", prompt));
  return ReadLine();
}

}  // namespace quorlet::cmd
