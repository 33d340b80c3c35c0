// Starts login shells on new pseudo-terminals, each in a session of its own
// and with the account's user, group and supplementary groups.
#pragma once

#include "node/term/process.h"

namespace quorlet::node::term {

class LinuxFactory final : public Factory {
 public:
  // The shell runs as "<shell> -l" in the account's home with exactly
  // spec.env. Cancelling ctx after the start does nothing to the shell.
  base::Result<std::shared_ptr<Process>> Start(const base::Context& ctx,
                                               const Spec& spec) override;
};

}  // namespace quorlet::node::term
