// The file store that the audit log and the exec service keep their files
// in: plain names in one directory, each file read whole and replaced whole.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"

namespace quorlet::node::audit {

class Storage {
 public:
  virtual ~Storage() = default;
  // Every entry name of the directory, in no particular order.
  virtual base::Result<std::vector<std::string>> Names(const base::Context& ctx) = 0;
  // The whole content, or nullopt when there is no such file.
  virtual base::Result<std::optional<std::string>> Read(const base::Context& ctx,
                                                        std::string_view name) = 0;
  // Replaces the file atomically.
  virtual base::Status WriteAtomic(const base::Context& ctx, std::string_view name,
                                   std::string_view data) = 0;
};

}  // namespace quorlet::node::audit
