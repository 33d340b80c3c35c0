// The requests a device may make besides "node.info", and the streams this
// node turns down: a terminal for the default account, root, without a
// signed command, and a metrics subscription.
#include <pwd.h>

#include <nlohmann/json.hpp>

#include "tests/e2e/answers.h"
#include "tests/e2e/audit_trail.h"
#include "tests/e2e/e2e_fixture.h"

namespace quorlet::e2e {
namespace {

// Gives each test a session that is already open, so the tests start directly with their requests.
class RequestsTest : public InStepTest {
 protected:
  void SetUp() override {
    InStepTest::SetUp();
    // A fatal failure or a skip in the base SetUp only returns from that function. Without this
    // check the code below would go on with a node or link that may not exist.
    if (IsSkipped() || HasFatalFailure()) return;
    session_ = NewSession();
    ASSERT_TRUE(session_->Open()) << node_->Stderr();
  }
  std::unique_ptr<DeviceSession> session_;
};

// Looks each returned name up in the account database of the test process, which works because
// node and test run on the same machine. The list's contents aren't fixed, as they depend on that
// machine.
TEST_F(RequestsTest, UsersListNamesLoginAccounts) {
  std::optional<wire::TransportMessage> res = session_->Call(2, "users.list");
  ASSERT_TRUE(res);
  const wire::Value* users = ResultOf(*res, 2);
  ASSERT_TRUE(users && users->IsList());
  for (const wire::Value& user : *users->AsList()) {
    ASSERT_TRUE(user.IsText());
    EXPECT_NE(::getpwnam(user.AsText()->c_str()), nullptr) << *user.AsText();
  }
}

// Compares the node's answers with the records read straight from the audit directory. The answer
// starts with the newest entry while the records end with it, so the front of one is matched with
// the back of the other.
TEST_F(RequestsTest, AuditListAndVerifyShowTheLogOnDisk) {
  const std::string audit_dir = workspace_.Paths().audit_dir;
  std::optional<wire::TransportMessage> listed = session_->Call(3, "audit.list");
  ASSERT_TRUE(listed);
  const wire::Value* list = ResultOf(*listed, 3);
  ASSERT_NE(list, nullptr);
  const wire::Value* entries = Member(*list, "entries");
  ASSERT_TRUE(entries && entries->IsList());
  const std::vector<nlohmann::json> records = AuditRecords(audit_dir);
  ASSERT_FALSE(records.empty());
  // Together with the check that records isn't empty, this guarantees that front() below has an
  // element. It has to be fatal for that reason.
  ASSERT_EQ(entries->AsList()->size(), records.size());
  // Newest first: this session's admission.
  const wire::Value& newest = entries->AsList()->front();
  EXPECT_EQ(TextOf(newest, "action"), "session.begin");
  EXPECT_EQ(TextOf(newest, "dev"), workspace_.Device().id);
  EXPECT_EQ(TextOf(newest, "sid"), AuditSessionID(session_->IDText()));
  EXPECT_EQ(TextOf(newest, "hash"), records.back().value("hash", ""));

  std::optional<wire::TransportMessage> verified = session_->Call(4, "audit.verify");
  ASSERT_TRUE(verified);
  const wire::Value* verdict = ResultOf(*verified, 4);
  ASSERT_NE(verdict, nullptr);
  EXPECT_EQ(FlagOf(*verdict, "valid"), true);
  const wire::Value* seq = Member(*verdict, "seq");
  ASSERT_NE(seq, nullptr);
  // The records were read before audit.verify was called, so the comparison holds only while
  // nothing is appended to the log in between. A record without a seq yields -1 and shows up as a
  // mismatch.
  EXPECT_EQ(seq->AsInt64(), records.back().value("seq", int64_t{-1}));
  EXPECT_EQ(TextOf(*verdict, "hash"), records.back().value("hash", ""));
}

TEST_F(RequestsTest, TerminalAndMetricsStreamsAreClosed) {
  // A null user names no account, which leaves the choice to the node's default.
  ASSERT_TRUE(session_->Send({.channel = 1,
                              .type = std::string(wire::kTransportTermOpen),
                              .data = wire::Map{{"cols", wire::Value::Uint(80)},
                                                {"rows", wire::Value::Uint(24)},
                                                {"user", wire::Value::Null()}}}));
  // Next takes whatever message comes next, so this close is read before the second stream is
  // opened. Otherwise the two closes could not be told apart by order.
  std::optional<wire::TransportMessage> closed = session_->Next();
  ASSERT_TRUE(closed) << node_->Stderr();
  EXPECT_EQ(closed->channel, 1u);
  EXPECT_EQ(closed->type, "close");

  // Uses another channel than the terminal request, so the channel number in the close shows which
  // stream it ends.
  ASSERT_TRUE(session_->Send({.channel = 3,
                              .type = std::string(wire::kTransportMetricsSub),
                              .data = wire::Map{{"interval_ms", wire::Value::Uint(2000)}}}));
  closed = session_->Next();
  ASSERT_TRUE(closed) << node_->Stderr();
  EXPECT_EQ(closed->channel, 3u);
  EXPECT_EQ(closed->type, "close");
  // No terminal was opened for root without a signed command.
  EXPECT_TRUE(AuditRecordsOf(workspace_.Paths().audit_dir, "term.open").empty());
  // The session lives on.
  std::optional<wire::TransportMessage> res = session_->Call(5, "users.list");
  ASSERT_TRUE(res);
  EXPECT_NE(ResultOf(*res, 5), nullptr);
}

}  // namespace
}  // namespace quorlet::e2e
