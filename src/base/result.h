// Result<T> and Status: a value or an Error, never an exception.
#pragma once

#include <expected>
#include <utility>

#include "base/error.h"

namespace quorlet::base {

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(Error err) {
  return std::unexpected<Error>(std::move(err));
}

inline Status Ok() { return {}; }

}  // namespace quorlet::base

#define QUORLET_CONCAT_INNER(a, b) a##b
#define QUORLET_CONCAT(a, b) QUORLET_CONCAT_INNER(a, b)

// Returns the error of a failed Status or Result from the enclosing function.
#define Q_TRY(expr)                                              \
  do {                                                           \
    auto&& q_try_result_ = (expr);                               \
    if (!q_try_result_) {                                        \
      return ::quorlet::base::Fail(std::move(q_try_result_).error()); \
    }                                                            \
  } while (0)

// Declares or assigns `lhs` from a Result, returning its error on failure:
//   Q_ASSIGN_OR_RETURN(auto bytes, ReadFile(path));
#define Q_ASSIGN_OR_RETURN(lhs, expr) \
  Q_ASSIGN_OR_RETURN_IMPL(QUORLET_CONCAT(q_result_, __LINE__), lhs, expr)
#define Q_ASSIGN_OR_RETURN_IMPL(tmp, lhs, expr)             \
  auto tmp = (expr);                                        \
  if (!tmp) return ::quorlet::base::Fail(std::move(tmp).error()); \
  lhs = std::move(*tmp)
