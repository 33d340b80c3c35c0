/*
 * Sets up and takes down the surroundings of an end-to-end scenario: a test relay, a release
 * server and the node's two daemons. SetUp starts only the servers; a scenario then calls
 * StartNode, ConnectNode and NewSession in that order, as each uses what the one before left in
 * the fixture. InStepTest does the first two itself and waits for an unrestricted status.
 */
#include "tests/e2e/e2e_fixture.h"

#include <unistd.h>

#include <cstdio>

#include "cmd/quorlet/testing/daemon_host.h"
#include "tests/e2e/relay_auth.h"

namespace quorlet::e2e {

void E2ETest::SetUp() {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "the end-to-end scenarios run both daemons on a host prepared as root";
  }
  ASSERT_TRUE(cmd::testing::EnsureServiceAccount());
  auto user = cmd::DefaultServiceUser();
  ASSERT_TRUE(user.has_value());
  user_ = *user;
  auto relay = node::net::testing::TestRelay::Start({});
  ASSERT_TRUE(relay.has_value()) << relay.error().Text();
  relay_ = std::move(*relay);
  releases_ = ReleaseServer::Start();
  ASSERT_NE(releases_, nullptr);
}

void E2ETest::ServeLatestRelease(const std::string& tag) {
  releases_->Serve({.tag = tag, .archive_name = "", .archive = "", .checksums = "", .signature = ""});
}

void InStepTest::SetUp() {
  E2ETest::SetUp();
  // A skip or fatal failure in the base SetUp returns only from that function; going on from here
  // would start a node without its servers.
  if (IsSkipped() || HasFatalFailure()) return;
  ASSERT_NO_FATAL_FAILURE(StartNode());
  ASSERT_NO_FATAL_FAILURE(ConnectNode());
  ASSERT_TRUE(AwaitStatus(false)) << node_->Stderr();
}

void E2ETest::TearDown() {
  // Printed first, because the output is gone once node_ is reset.
  if (HasFailure() && node_) std::fprintf(stderr, "daemons' output:\n%s\n", node_->Stderr().c_str());
  // The daemons end first, while the relay still answers their close; both
  // must end cleanly on SIGTERM.
  if (node_) {
    EXPECT_TRUE(node_->StopNet()) << node_->Stderr();
    EXPECT_TRUE(node_->StopExec()) << node_->Stderr();
  }
  // Users go before what they use: the daemons, then the link accepted from the relay, then the
  // servers.
  node_.reset();
  link_.reset();
  relay_.reset();
  releases_.reset();
}

void E2ETest::StartNode(size_t enrolled_lines, const std::string& relay_url) {
  // An empty URL stands for the fixture's own relay.
  workspace_.Enrol(relay_url.empty() ? relay_->URL() : relay_url, user_.uid, user_.gid,
                   enrolled_lines);
  node_ = std::make_unique<NodeProcesses>(workspace_, user_, releases_->ListingURL(),
                                          executable_);
  node_->DelayExecCloses(exec_close_delay_);
  // The execution daemon has to be up before the network daemon starts. Whether the latter reaches
  // the relay shows only in AcceptNode.
  ASSERT_TRUE(node_->StartExec()) << node_->Stderr();
  node_->StartNet();
}

std::unique_ptr<RelayEnd> E2ETest::AcceptNode() {
  auto [ctx, cancel] = base::WithTimeout(base::Context(), kWait);
  auto peer = relay_->Accept(ctx);
  cancel();
  EXPECT_TRUE(peer.has_value()) << peer.error().Text() << "\n" << node_->Stderr();
  // EXPECT does not stop the test, so the null pointer tells the caller, and ConnectNode asserts
  // on it.
  if (!peer) return nullptr;
  EXPECT_EQ((*peer)->Request().target, "/v1/node");
  return std::make_unique<RelayEnd>(std::move(*peer));
}

void E2ETest::ConnectNode(std::string_view version) {
  link_ = AcceptNode();
  ASSERT_NE(link_, nullptr);
  ASSERT_TRUE(AuthenticateNode(*link_, workspace_.NodeKeys(), workspace_.Head(), version));
}

// The session keeps a reference to *link_, so call this after ConnectNode and drop the session
// before link_ is replaced or reset.
std::unique_ptr<DeviceSession> E2ETest::NewSession() {
  return std::make_unique<DeviceSession>(*link_, workspace_.Device(), workspace_.NodeKeys().node_id,
                                         workspace_.NodeKeys().public_x25519);
}

std::optional<wire::StatusMessage> E2ETest::AwaitStatus(bool restricted) {
  return link_->Await<wire::StatusMessage>(
      [&](const wire::StatusMessage& s) { return s.restricted == restricted; });
}

}  // namespace quorlet::e2e
