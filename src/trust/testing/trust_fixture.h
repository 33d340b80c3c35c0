// Shared pieces of the trust tests: a set of named keys, a builder and a
// fake clock that start at the same instant, and code assertions.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "base/testing/fake_clock.h"
#include "trust/chain.h"
#include "trust/code.h"
#include "trust/testing/chain_builder.h"

namespace quorlet::trust::testing {

struct Keys {
  TestKey root = TestKey::FromLabel("root");
  TestKey recovery = TestKey::FromLabel("recovery");
  TestKey recovery2 = TestKey::FromLabel("recovery-2");
  TestKey dev2 = TestKey::FromLabel("device-2");
  TestKey dev3 = TestKey::FromLabel("device-3");
  TestKey dev4 = TestKey::FromLabel("device-4");
  TestKey node1 = TestKey::FromLabel("node-1");
  TestKey node2 = TestKey::FromLabel("node-2");
  TestKey node3 = TestKey::FromLabel("node-3");
  TestKey node4 = TestKey::FromLabel("node-4");
  TestKey stranger = TestKey::FromLabel("stranger");
};

// The code text an error carries, or its whole text when it has none.
inline std::string CodeOf(const base::Error& err) {
  auto code = Code::FindIn(err);
  return code.empty() ? "no code: " + err.Text() : std::string(code);
}
// "ok", or the code of the failure.
inline std::string CodeOf(const base::Status& st) { return st ? "ok" : CodeOf(st.error()); }

class TrustFixture : public ::testing::Test {
 protected:
  TrustFixture() : clock_(kBuilderStart), b_("ws_1") {}

  // A fresh chain holding every line the builder accepted.
  std::unique_ptr<Chain> Replay() {
    auto chain = Chain::New(b_.workspace(), &clock_);
    EXPECT_TRUE(chain);
    for (const auto& line : b_.Lines()) {
      auto st = (*chain)->Apply(line);
      EXPECT_TRUE(st) << CodeOf(st) << " for " << line;
    }
    return std::move(*chain);
  }

  // Moves the builder and the clock together.
  void Advance(base::Duration d) {
    b_.Advance(d);
    clock_.Advance(d);
  }

  Keys k_;
  base::testing::FakeClock clock_;
  ChainBuilder b_;
};

}  // namespace quorlet::trust::testing
