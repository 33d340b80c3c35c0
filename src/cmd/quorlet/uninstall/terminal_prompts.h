// The uninstall questions at the terminal: asked on standard output,
// answered line by line through the run's one input reader.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "cmd/quorlet/input_reader.h"
#include "cmd/quorlet/writer.h"
#include "node/uninstall/deps.h"

namespace quorlet::cmd {

class TerminalPrompts final : public node::uninstall::Prompter {
 public:
  TerminalPrompts(InputReader& in, Writer& out) : in_(in), out_(out) {}

  // "question [Y/n]: " (or "[y/N]"); an empty answer is the default, "y",
  // "yes", "예" or "네" in any letter case is yes, anything else no.
  base::Result<bool> Confirm(std::string_view question, bool default_yes) override;
  // "prompt " and the answer.
  base::Result<std::string> Input(std::string_view prompt) override;

 private:
  // The next line without surrounding white space.
  base::Result<std::string> ReadLine();

  InputReader& in_;
  Writer& out_;
};

}  // namespace quorlet::cmd
