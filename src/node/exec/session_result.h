// What the execution daemon answers for an admitted session.
#pragma once

namespace quorlet::node::exec {

struct SessionResult {
  bool restricted = false;
  bool cooldown = false;
};

}  // namespace quorlet::node::exec
