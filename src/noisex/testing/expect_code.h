// The check that a session-layer call failed with one code: the error's
// text is the code, and the error matches it wherever it is wrapped.
#pragma once

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "base/result.h"
#include "noisex/session.h"

namespace quorlet::noisex::testing {

template <class T>
void ExpectCode(const std::expected<T, base::Error>& result, std::string_view code) {
  ASSERT_FALSE(result.has_value()) << "want " << code;
  EXPECT_EQ(result.error().Text(), code);
  EXPECT_TRUE(Code(std::string(code)).Matches(result.error())) << code;
}

}  // namespace quorlet::noisex::testing
