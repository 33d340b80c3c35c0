// Opening a pseudo-terminal pair with its window size set.
#pragma once

#include "base/fd.h"
#include "base/result.h"
#include "node/term/process_spec.h"

namespace quorlet::node::term {

struct Pty {
  base::UniqueFd primary;
  base::UniqueFd secondary;
};

// Both sides close-on-exec; neither becomes the caller's controlling terminal.
base::Result<Pty> OpenPty(Size size);

}  // namespace quorlet::node::term
