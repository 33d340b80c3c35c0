// A device's session across the relay, the network daemon and the
// execution daemon: handshake, a request on channel 0, the device's close
// and what the audit log kept of it.
#include <sys/utsname.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "base/time.h"
#include "cmd/quorlet/testing/child_process.h"
#include "tests/e2e/answers.h"
#include "tests/e2e/audit_trail.h"
#include "tests/e2e/e2e_fixture.h"
#include "version/version.h"

namespace quorlet::e2e {
namespace {

using Json = nlohmann::json;

// The buffer is zeroed and its last byte is kept out of the call, so the name is terminated even
// if gethostname cuts it off.
std::string HostName() {
  char name[256] = {};
  EXPECT_EQ(::gethostname(name, sizeof name - 1), 0);
  return name;
}

// Reads the running kernel's release directly, giving a value independent of the daemon to compare
// its answer with.
std::string KernelRelease() {
  struct utsname uts {};
  EXPECT_EQ(::uname(&uts), 0);
  return uts.release;
}

TEST_F(E2ETest, DeviceSessionAnswersNodeInfoAndIsAudited) {
  ASSERT_NO_FATAL_FAILURE(StartNode());
  ASSERT_NO_FATAL_FAILURE(ConnectNode());
  // Waits until the node reports that it is no longer restricted. A session opened earlier could
  // still see restricted as true and fail the checks below.
  ASSERT_TRUE(AwaitStatus(false)) << node_->Stderr();

  auto session = NewSession();
  std::optional<std::string> status_text = session->Open();
  ASSERT_TRUE(status_text) << node_->Stderr();
  const Json status = Json::parse(*status_text);
  // Sequence numbers start at zero, so a chain of three lines has its head at 2.
  EXPECT_EQ(status["trust_seq"], workspace_.Lines().size() - 1);
  EXPECT_EQ(status["trust_head"], workspace_.Head());
  EXPECT_EQ(status["restricted"], false);
  EXPECT_EQ(status["forked"], false);
  EXPECT_EQ(status["version"], std::string(version::ReleaseVersion()));
  EXPECT_EQ(status["latest_version"], "");
  auto node_time = base::ParseRFC3339(status["node_time"].get<std::string>());
  ASSERT_TRUE(node_time) << *status_text;
  // The node took its time before the answer travelled here, so equality can't be expected. The
  // absolute difference allows five seconds either way.
  EXPECT_LT(std::chrono::abs(*node_time - std::chrono::system_clock::now()), std::chrono::seconds(5));

  std::optional<wire::TransportMessage> res = session->Call(1, "node.info");
  ASSERT_TRUE(res) << node_->Stderr();
  const wire::Value* result = ResultOf(*res, 1);
  ASSERT_NE(result, nullptr);
  const Json info = ToJson(*result);
  EXPECT_EQ(info["hostname"], HostName());
  EXPECT_EQ(info["kernel"], KernelRelease());
  // These figures depend on the machine, so only their plausibility is checked, not exact values.
  EXPECT_GT(info["cpu_cores"].get<int>(), 0);
  EXPECT_GT(info["mem_total"].get<uint64_t>(), 0u);
  EXPECT_GT(info["uptime"].get<uint64_t>(), 0u);
  EXPECT_TRUE(info["disks"].is_array());
  EXPECT_EQ(info["version"], std::string(version::ReleaseVersion()));
  EXPECT_EQ(info["restricted"], false);
  EXPECT_EQ(info["forked"], false);

  ASSERT_TRUE(session->Close("closed", "bye"));
  const std::string audit_dir = workspace_.Paths().audit_dir;
  // The record is written by another process after the close has crossed the relay, so the log is
  // polled. Reading it once right after Close could find no session.end yet.
  ASSERT_TRUE(cmd::testing::WaitUntil(
      [&] { return !AuditRecordsOf(audit_dir, "session.end").empty(); }))
      << node_->Stderr();
  const std::string sid = AuditSessionID(session->IDText());
  // Exactly one record per action, both with the same device and session ID, ties the beginning
  // and the end to this session. The size check is fatal because records[0] follows.
  for (const char* action : {"session.begin", "session.end"}) {
    const std::vector<Json> records = AuditRecordsOf(audit_dir, action);
    ASSERT_EQ(records.size(), 1u) << action;
    EXPECT_EQ(records[0].value("dev", ""), workspace_.Device().id) << action;
    EXPECT_EQ(records[0].value("sid", ""), sid) << action;
  }
  // A device's own close ends the session quietly.
  EXPECT_TRUE(link_->All<wire::SessionClosedMessage>().empty());
  // With a wait of zero this looks only at what has already arrived. It comes after the wait for
  // session.end, when the node has finished with the session.
  EXPECT_FALSE(link_->AwaitNode(session->ID(), wire::kFrameClose, std::chrono::milliseconds(0)));
}

}  // namespace
}  // namespace quorlet::e2e
