// The release check seam: the tag of the newest release.
#pragma once

#include <string>

#include "base/context.h"
#include "base/result.h"

namespace quorlet::node::net {

class VersionChecker {
 public:
  virtual ~VersionChecker() = default;
  virtual base::Result<std::string> Check(const base::Context& ctx) = 0;
};

}  // namespace quorlet::node::net
