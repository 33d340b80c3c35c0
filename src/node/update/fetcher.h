// The seam through which the update component reads from the network.
#pragma once

#include <string_view>

#include "base/bytes.h"
#include "base/context.h"
#include "base/result.h"

namespace quorlet::node::update {

class Fetcher {
 public:
  virtual ~Fetcher() = default;
  // The whole body of a GET of url.
  virtual base::Result<base::Bytes> Fetch(const base::Context& ctx,
                                          std::string_view url) const = 0;
};

}  // namespace quorlet::node::update
