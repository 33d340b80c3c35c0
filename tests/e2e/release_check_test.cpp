// The network daemon's release check: it asks the test's loopback listing,
// never the built-in release host, and the node then names the tag it read.
#include <nlohmann/json.hpp>

#include "cmd/quorlet/testing/child_process.h"
#include "tests/e2e/e2e_fixture.h"

namespace quorlet::e2e {
namespace {

TEST_F(E2ETest, ReleaseCheckReachesTheLoopbackListing) {
  ASSERT_NO_FATAL_FAILURE(ServeLatestRelease("v9.8.7"));
  ASSERT_NO_FATAL_FAILURE(StartNode());
  ASSERT_NO_FATAL_FAILURE(ConnectNode());
  ASSERT_TRUE(AwaitStatus(false)) << node_->Stderr();

  auto [ctx, cancel] = base::WithTimeout(base::Context(), kWait);
  ASSERT_TRUE(releases_->Http().AwaitRequests(ctx, 1)) << node_->Stderr();
  cancel();
  const auto requests = releases_->Http().Requests();
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, kReleasePath);
  EXPECT_EQ(requests[0].Find("User-Agent"), "quorlet-update/1");

  // The tag is taken once the answer is read, which the listing cannot
  // see: each new session's status shows whether it was.
  std::string latest;
  EXPECT_TRUE(cmd::testing::WaitUntil([&] {
    auto session = NewSession();
    const std::optional<std::string> status = session->Open();
    if (!status) return false;
    latest = nlohmann::json::parse(*status).value("latest_version", "");
    EXPECT_TRUE(session->Close("closed", "bye"));
    return latest == "v9.8.7";
  })) << "latest version: " << latest << "\n" << node_->Stderr();
}

}  // namespace
}  // namespace quorlet::e2e
