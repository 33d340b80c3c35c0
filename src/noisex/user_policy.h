// Decides whether a session may use the local account its device asked for.
#pragma once

#include <optional>
#include <string>

#include "base/context.h"
#include "base/result.h"

namespace quorlet::noisex {

class UserPolicy {
 public:
  virtual ~UserPolicy() = default;
  // An error when the account may not be used; `user` is absent when the
  // device asked for none.
  virtual base::Status CheckUser(const base::Context& ctx,
                                 const std::optional<std::string>& user) = 0;
};

}  // namespace quorlet::noisex
