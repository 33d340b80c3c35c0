/*
 * Reads one line through the caller's reader and folds only ASCII letters, so the bytes of other
 * UTF-8 text pass unchanged.
 */
#include "cmd/quorlet/device/answer.h"

#include "base/utf8.h"

namespace quorlet::cmd {

base::Result<std::string> ReadAnswer(InputReader& in) {
  Q_ASSIGN_OR_RETURN(std::string line, in.ReadLine(kMaxAnswerBytes));
  std::string answer(base::TrimUnicodeSpace(line));
  for (char& c : answer) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return answer;
}

}  // namespace quorlet::cmd
