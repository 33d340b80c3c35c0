/*
 * Sends device requests to a running service and checks the JSON or the error code that comes
 * back. The fixture starts the service and admits one session per test, and that admission is
 * itself the audit record at sequence 0, so record counts below include it. Most tests use Call,
 * which takes a method name and parameters; where the request map's own form matters, RPC gets a
 * hand-built one.
 */
#include <fstream>

#include <gtest/gtest.h>

#include "base/fs.h"
#include "node/audit/names.h"
#include "node/exec/rpc_audit.h"
#include "node/exec/testing/service_fixture.h"
#include "node/ipc/protocol_value.h"
#include "version/version.h"

namespace quorlet::node::exec {
namespace {

using testing::CodeOf;
using trust::testing::ByDevice;
using trust::testing::ChainBuilder;
using Json = nlohmann::ordered_json;

wire::Value MapOf(std::initializer_list<std::pair<std::string, wire::Value>> members) {
  return wire::Value(wire::Map(members));
}

// Fixed host facts.
class FixedHost final : public SystemInfoProvider {
 public:
  base::Result<CPUInfo> CPU() override { return CPUInfo{"Test CPU", 6}; }
  base::Result<std::vector<DiskInfo>> Disks() override {
    return std::vector<DiskInfo>{{"/", 1000, 400}};
  }
  base::Result<std::string> Hostname() override { return std::string("host-1"); }
  // The failure shows in NodeInfo as an empty kernel name, while the request as a whole succeeds.
  base::Result<std::string> Kernel() override { return base::Fail(base::Error("no uname")); }
  base::Result<uint64_t> Memory() override { return uint64_t{1} << 34; }
  std::string OS() override { return "linux"; }
  base::Result<uint64_t> Uptime() override { return uint64_t{3600}; }
};

class RPCTest : public testing::ServiceFixture {
 protected:
  void SetUp() override {
    Start();
    sid_ = Admit(root_, 1);
  }

  // Appends audit records until the log holds n.
  void FillAudit(size_t n) {
    audit::Event event;
    event.action = audit::kActionTrustApply;
    // Counting from what the log already holds keeps the total exact: after SetUp, FillAudit(3)
    // appends two records, at sequences 1 and 2.
    for (size_t held = Records().size(); held < n; ++held) {
      ASSERT_TRUE(log_->Append(base::Context(), event));
    }
  }

  secret::Secret sid_;
};

TEST_F(RPCTest, MethodMustBeText) {
  const std::vector<wire::Map> requests = {
      wire::Map{},
      wire::Map{{"m", wire::Value("")}},
      wire::Map{{"m", wire::Value::Uint(1)}},
      wire::Map{{"m", wire::Value::Null()}},
  };
  for (const auto& request : requests) {
    EXPECT_EQ(CodeOf(service_->RPC(base::Context(), sid_, request)), "trust_state");
  }
}

TEST_F(RPCTest, MethodsWithoutParameters) {
  // The lister reads a test file, so the "ok" rows of users.list do not depend on the host's
  // accounts.
  service_->SetUserLister(std::make_shared<DefaultUserLister>(QUORLET_EXEC_TESTDATA "/passwd"));
  struct Case {
    std::string name;
    std::optional<wire::Value> params;
    std::string code;
  };
  const std::vector<Case> cases = {
      {"absent", std::nullopt, "ok"},
      {"null", wire::Value::Null(), "ok"},
      {"empty map", wire::Value(wire::Map{}), "ok"},
      {"extra member", MapOf({{"x", wire::Value::Uint(1)}}), "trust_state"},
      {"list", wire::Value(wire::List{}), "trust_state"},
      {"text", wire::Value("x"), "trust_state"},
  };
  for (const std::string method : {"node.info", "users.list", "audit.verify"}) {
    for (const auto& c : cases) {
      EXPECT_EQ(CodeOf(Call(sid_, method, c.params)), c.code) << method << ": " << c.name;
    }
  }
}

TEST_F(RPCTest, AuditListParameters) {
  // 260 records hold sequences 0 to 259, more than the largest limit of 200, so the "limit 200"
  // row really cuts the list.
  FillAudit(260);
  struct Case {
    std::string name;
    std::optional<wire::Value> params;
    std::string code;
    size_t count = 0;
    int64_t first = 0;  // the newest sequence listed
  };
  // Rows with an error code leave count and first at zero, as the loop does not look at them.
  // before_seq is exclusive, so 10 leaves sequences 9 down to 0: ten records, under the default
  // limit of 50. UINT64_MAX is clamped and bounds nothing, giving the same list as no parameters.
  // With both members, 100 and 3 give 99, 98 and 97.
  const std::vector<Case> cases = {
      {"absent", std::nullopt, "ok", 50, 259},
      {"null", wire::Value::Null(), "ok", 50, 259},
      {"empty map", wire::Value(wire::Map{}), "ok", 50, 259},
      {"limit 1", MapOf({{"limit", wire::Value::Uint(1)}}), "ok", 1, 259},
      {"limit 200", MapOf({{"limit", wire::Value::Uint(200)}}), "ok", 200, 259},
      {"limit 0", MapOf({{"limit", wire::Value::Uint(0)}}), "trust_state"},
      {"limit 201", MapOf({{"limit", wire::Value::Uint(201)}}), "trust_state"},
      {"limit -1", MapOf({{"limit", wire::Value::Int(-1)}}), "trust_state"},
      {"limit as text", MapOf({{"limit", wire::Value("5")}}), "trust_state"},
      {"before_seq 10", MapOf({{"before_seq", wire::Value::Uint(10)}}), "ok", 10, 9},
      {"before_seq 0", MapOf({{"before_seq", wire::Value::Uint(0)}}), "ok", 0},
      {"before_seq -1", MapOf({{"before_seq", wire::Value::Int(-1)}}), "trust_state"},
      {"before_seq beyond 64-bit signed",
       MapOf({{"before_seq", wire::Value::Uint(UINT64_MAX)}}), "ok", 50, 259},
      {"both", MapOf({{"before_seq", wire::Value::Uint(100)}, {"limit", wire::Value::Uint(3)}}),
       "ok", 3, 99},
      {"extra member", MapOf({{"limit", wire::Value::Uint(3)}, {"x", wire::Value::Null()}}),
       "trust_state"},
      {"list", wire::Value(wire::List{}), "trust_state"},
  };
  for (const auto& c : cases) {
    auto result = Call(sid_, "audit.list", c.params);
    ASSERT_EQ(CodeOf(result), c.code) << c.name;
    if (!result) continue;
    const Json& entries = (*result)["entries"];
    ASSERT_TRUE(entries.is_array()) << c.name;
    ASSERT_EQ(entries.size(), c.count) << c.name;
    // front and back need a non-empty array, and the "before_seq 0" row gives an empty one.
    if (c.count == 0) continue;
    EXPECT_EQ(entries.front()["seq"], c.first) << c.name;
    // Sequences run down without gaps, so the oldest follows from the newest: 50 records from 259
    // end at 210.
    EXPECT_EQ(entries.back()["seq"], c.first - static_cast<int64_t>(c.count) + 1) << c.name;
  }
}

TEST_F(RPCTest, AuditListGivesRecordsInTheirLineForm) {
  auto result = Call(sid_, "audit.list");
  ASSERT_TRUE(result) << CodeOf(result);
  const Json& entry = (*result)["entries"].at(0);
  std::vector<std::string> members;
  // Ordered JSON is walked in its stored order, so comparing the vectors checks the order of the
  // members and not just their presence.
  for (const auto& [name, value] : entry.items()) members.push_back(name);
  EXPECT_EQ(members, (std::vector<std::string>{"seq", "ts", "prev", "dev", "sid", "action",
                                                "target", "result", "detail", "hash"}));
  EXPECT_EQ(entry["action"], "session.begin");
  EXPECT_EQ(entry["dev"], root_.id);
  EXPECT_TRUE(entry["target"].is_null());
  EXPECT_EQ(entry["detail"], Json::object());
}

TEST_F(RPCTest, AuditVerifyOfAnIntactLog) {
  auto result = Call(sid_, "audit.verify");
  ASSERT_TRUE(result) << CodeOf(result);
  const auto last = Records().back();
  EXPECT_EQ(*result, (Json{{"valid", true},
                           {"seq", last.seq},
                           {"hash", last.hash},
                           {"last_time", last.ts}}));
}

TEST(AuditVerifyTest, EmptyLog) {
  // The fixture is not used because its admission would already have written a record. The log
  // gets plain pointers to the files and the clock, so both are declared before it and destroyed
  // after it.
  base::testing::TempDir tmp;
  base::testing::FakeClock clock;
  auto files = audit::OpenFiles(tmp.Join("audit"));
  ASSERT_TRUE(files);
  auto log = audit::Log::New(base::Context(), files->get(), &clock);
  ASSERT_TRUE(log);
  auto result = HandleAuditVerify(base::Context(), **log, std::nullopt);
  ASSERT_TRUE(result);
  // An empty log counts as valid with sequence -1, and the text comparison shows that hash and
  // last_time are left out rather than null.
  EXPECT_EQ(result->dump(), R"({"valid":true,"seq":-1})");
  auto listed = HandleAuditList(base::Context(), **log, std::nullopt);
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->dump(), R"({"entries":[]})");
}

TEST_F(RPCTest, AuditVerifyOfADamagedLogFailsEveryOtherRequest) {
  FillAudit(3);
  const std::string day = audit_dir_ + "/" + audit::DayFileName(clock_.Now());
  auto text = base::ReadFile(day);
  ASSERT_TRUE(text);
  // The last match lies in the newest record, sequence 2. The replacement is also 11 characters
  // long, so the record's content changes but the length of its line does not.
  const size_t at = text->rfind("trust.apply");
  ASSERT_NE(at, std::string::npos);
  text->replace(at, 11, "trust.fork_");
  // The temporary stream closes at the end of this statement, so the changed text is in the file
  // before the verify reads it.
  std::ofstream(day, std::ios::trunc) << *text;

  auto result = Call(sid_, "audit.verify");
  ASSERT_TRUE(result) << CodeOf(result);
  // The reported sequence is 1, that of the record before the changed one.
  EXPECT_EQ(*result, (Json{{"valid", false}, {"seq", 1}, {"error", "trust_state"}}));
  // That verify has failed the log, so these requests get the storage code, while another
  // audit.verify is still answered.
  EXPECT_EQ(CodeOf(Call(sid_, "node.info")), "trust_storage");
  EXPECT_EQ(CodeOf(Call(sid_, "audit.list")), "trust_storage");
  EXPECT_TRUE(Call(sid_, "audit.verify"));
}

TEST_F(RPCTest, NodeInfo) {
  service_->SetSystemInfoProvider(std::make_shared<FixedHost>());
  auto result = Call(sid_, "node.info");
  ASSERT_TRUE(result) << CodeOf(result);
  const Json expected = {
      {"hostname", "host-1"},
      {"os", "linux"},
      {"kernel", ""},
      {"cpu_model", "Test CPU"},
      {"cpu_cores", 6},
      {"mem_total", uint64_t{1} << 34},
      {"disks", Json::array({Json{{"mount", "/"}, {"total", 1000}, {"used", 400}}})},
      {"public_ip", nullptr},
      {"uptime", 3600},
      {"version", std::string(version::ReleaseVersion())},
      {"clock_skew_ms", 0},
      {"restricted", true},
      {"forked", false},
  };
  // Comparing the dumped text also pins the order of the members.
  EXPECT_EQ(result->dump(), expected.dump());
}

TEST_F(RPCTest, NodeInfoReportsNetworkStatusAndFlags) {
  service_->SetSystemInfoProvider(std::make_shared<FixedHost>());
  ASSERT_TRUE(service_->Sync(base::Context(), clock_.Now()));
  // The copy must be taken before b_ grows. Both builders then add a device after the same last
  // entry, so the second addition competes with the first and is refused as a fork.
  ChainBuilder theirs = b_;
  ASSERT_TRUE(ApplyLines({b_.AddDevice(ByDevice(k_.root), k_.dev3)}));
  ASSERT_EQ(CodeOf(ApplyLines({theirs.AddDevice(ByDevice(k_.root), k_.dev4)})), "trust_fork");

  service_->UpdateNetworkStatus(" 203.0.113.7 ", -250);
  auto result = Call(sid_, "node.info");
  ASSERT_TRUE(result) << CodeOf(result);
  EXPECT_EQ((*result)["public_ip"], " 203.0.113.7 ");
  EXPECT_EQ((*result)["clock_skew_ms"], -250);
  EXPECT_EQ((*result)["restricted"], false);
  EXPECT_EQ((*result)["forked"], true);

  // 256 is too large for an IPv4 part. The invalid address clears the earlier one instead of
  // leaving it in place, and the new skew is taken all the same.
  service_->UpdateNetworkStatus("203.0.113.256", 5);
  result = Call(sid_, "node.info");
  ASSERT_TRUE(result);
  EXPECT_TRUE((*result)["public_ip"].is_null());
  EXPECT_EQ((*result)["clock_skew_ms"], 5);
}

TEST_F(RPCTest, UsersList) {
  service_->SetUserLister(std::make_shared<DefaultUserLister>(QUORLET_EXEC_TESTDATA "//passwd"));
  auto result = Call(sid_, "users.list");
  ASSERT_TRUE(result) << CodeOf(result);
  EXPECT_EQ(*result, Json::array({"root", "alice", "bob", "alice", "carol"}));

  service_->SetUserLister(std::make_shared<DefaultUserLister>(tmp_.Join("missing")));
  EXPECT_EQ(CodeOf(Call(sid_, "users.list")), "trust_storage");
}

TEST_F(RPCTest, SessionChecksComeFirst) {
  // With a valid session these methods are refused by kind. The unknown session below asks for a
  // method that is not served either and still gets session_sid, which shows that the session is
  // checked before the method.
  EXPECT_EQ(CodeOf(Call(sid_, "trust.push")), "trust_kind");
  EXPECT_EQ(CodeOf(Call(sid_, "term.open")), "trust_kind");
  const secret::Secret unknown(SessionID(50));
  EXPECT_EQ(CodeOf(Call(unknown, "no.such")), "session_sid");
  EXPECT_EQ(CodeOf(Call(secret::Secret("AAAA"), "node.info")), "session_sid");
  // A bad parameter is judged only for a valid session.
  EXPECT_EQ(CodeOf(Call(unknown, "audit.list", MapOf({{"limit", wire::Value::Uint(0)}}))),
            "session_sid");
}

TEST_F(RPCTest, SessionOfADayIsDroppedBeforeItsRequest) {
  // One second short of 24 hours the session still answers. At exactly 24 hours it is ended, which
  // leaves session.end as the newest record.
  Advance(std::chrono::hours(24) - std::chrono::seconds(1));
  ASSERT_TRUE(Call(sid_, "node.info"));
  Advance(std::chrono::seconds(1));
  EXPECT_EQ(CodeOf(Call(sid_, "node.info")), "session_sid");
  EXPECT_EQ(Actions().back(), "session.end");
}

TEST_F(RPCTest, ClockSetBackAgainstTheSession) {
  clock_.Advance(std::chrono::minutes(10));
  // This call moves the session's latest seen clock reading up to mark. A reading 121 seconds
  // below it is refused and one exactly 120 below passes. The refusal does not end the session,
  // since the last call still uses it.
  ASSERT_TRUE(Call(sid_, "audit.verify"));
  const base::WallTime mark = clock_.Now();
  clock_.SetWall(mark - std::chrono::seconds(121));
  EXPECT_EQ(CodeOf(Call(sid_, "audit.verify")), "session_clock");
  clock_.SetWall(mark - std::chrono::seconds(120));
  EXPECT_TRUE(Call(sid_, "audit.verify"));
}

// RPC answers with the plain values of each method's record.
TEST_F(RPCTest, ResultsAreProtocolValues) {
  // Results of two separate calls are compared, so the host facts must not change between them.
  service_->SetSystemInfoProvider(std::make_shared<FixedHost>());
  auto rpc = [&](const std::string& method, std::optional<wire::Value> params = std::nullopt) {
    wire::Map request{{"id", wire::Value::Uint(7)}, {"m", wire::Value(method)}};
    if (params) request.Set("p", std::move(*params));
    return service_->RPC(base::Context(), sid_, request);
  };
  for (const std::string method : {"node.info", "users.list", "audit.list", "audit.verify"}) {
    auto result = Call(sid_, method);
    ASSERT_TRUE(result) << method << ": " << CodeOf(result);
    auto value = ipc::ProtocolValue(*result);
    ASSERT_TRUE(value) << method << ": " << result->dump();
    auto answered = rpc(method);
    ASSERT_TRUE(answered) << method << ": " << CodeOf(answered);
    EXPECT_EQ(*answered, *value) << method;
  }
  auto verified = rpc("audit.verify");
  ASSERT_TRUE(verified);
  const wire::Map* map = verified->AsMap();
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map->Find("valid")->AsBool(), true);
  // Still 0, as the requests so far have added no audit records.
  EXPECT_EQ(map->Find("seq")->AsInt64(), 0);

  // "p" reaches the method.
  FillAudit(3);
  auto listed = rpc("audit.list", MapOf({{"limit", wire::Value::Uint(2)}}));
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->AsMap()->Find("entries")->AsList()->size(), 2u);
  EXPECT_EQ(CodeOf(rpc("node.info", MapOf({{"x", wire::Value::Null()}}))), "trust_state");
}

TEST_F(RPCTest, StorageFailureAndEndedContext) {
  auto [ctx, cancel] = base::WithCancel(base::Context());
  cancel();
  wire::Map request{{"m", wire::Value("node.info")}};
  EXPECT_EQ(CodeOf(service_->RPC(ctx, sid_, request)), "trust_storage");
}

}  // namespace
}  // namespace quorlet::node::exec
