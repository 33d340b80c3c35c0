/*
 * Drives the whole `auth login` command against a scripted console and a host placed under a test
 * root. EnrolConsole answers the enrol request and hands out poll replies in order, while
 * NodeTestHost supplies the clock, the writers, the recorded waits and the command runner. The
 * fixture's trust chain holds the node key that WriteNodeKey puts on disk, so a test that needs an
 * approval to verify has to write that key first. The fixture's tests need root, because they
 * check real file owners; those for parsing and printing do not.
 */
#include "cmd/quorlet/auth/node_login.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/time.h"
#include "cmd/quorlet/auth/big_code.h"
#include "cmd/quorlet/auth/qr_render.h"
#include "cmd/quorlet/auth/testing/node_test_host.h"
#include "cmd/quorlet/console/testing/fake_console.h"
#include "node/net/node_keys.h"
#include "node/net/state.h"
#include "node/platform/paths/host_paths.h"
#include "node/platform/testing/fake_host.h"
#include "node/platform/testing/files.h"
#include "trust/testing/chain_builder.h"
#include "version/version.h"

namespace quorlet::cmd {
namespace {

using namespace std::chrono_literals;
using console::testing::Answer;
using console::testing::ClosedConsoleURL;
using console::testing::RecordedRequest;
using console::testing::Reply;
using console::testing::StartConsole;
using console::testing::TestServer;
using node::platform::testing::kServiceGID;
using node::platform::testing::kServiceUID;
using node::platform::testing::LstatOf;
using node::platform::testing::ReadText;
using node::platform::testing::RunnerCall;
using node::platform::testing::WriteText;
using trust::testing::ByDevice;
using trust::testing::ChainBuilder;
using trust::testing::TestKey;
namespace platform = node::platform;

constexpr char kLink[] = "https://console.example/enroll";
constexpr char kLinkComplete[] = "https://console.example/enroll?code=ABCD-EFGH";

// The default of 900 seconds is what the first test sees as 15 minutes, and the default code
// matches the one inside kLinkComplete.
std::string EnrollAnswer(int64_t interval, int64_t expires_in = 900,
                         std::string_view user_code = "ABCD-EFGH") {
  return nlohmann::json{
      {"enroll_id", "enr-1"}, {"poll_secret", "ps-secret"},           {"user_code", user_code},
      {"verify_url", kLink},  {"verify_url_complete", kLinkComplete}, {"expires_in", expires_in},
      {"interval", interval}}
      .dump();
}

Reply Status(std::string_view status) {
  return Answer("200 OK", nlohmann::json{{"status", status}}.dump());
}

// Every trust entry as the console may lay it out, spread over lines.
Reply Approval(std::string_view ws, const std::vector<std::string>& trust,
               std::vector<std::string> central_addrs = {"127.0.0.1:9"}) {
  std::string entries;
  for (const std::string& line : trust) {
    if (!entries.empty()) entries += ",\n";
    // ordered_json keeps the members in the order of the signed line, where plain json would sort
    // them. Only the white space changes, so removing it must give back the original line.
    entries += nlohmann::ordered_json::parse(line).dump(2);
  }
  // Put together as text, because passing the entries through another json value would lose the
  // spread layout that the test is after.
  const std::string body =
      base::Format("{\"status\": \"approved\", \"ws\": %s, \"trust\": [%s], \"central_addrs\": %s}",
                   nlohmann::json(ws).dump(), entries, nlohmann::json(central_addrs).dump());
  return Answer("200 OK", body);
}

std::string Bytes(const std::array<uint8_t, 32>& raw) {
  return std::string(reinterpret_cast<const char*>(raw.data()), raw.size());
}

// Derives the keys from the same seed and private key as the chain's entry, so id and public keys
// agree with what the trust log says about this node.
node::net::NodeKeys KeysOf(const TestKey& key) {
  auto keys = node::net::NewNodeKeysFromSecrets(secret::Secret(Bytes(key.seed)),
                                                secret::Secret(Bytes(key.x25519_private)));
  EXPECT_TRUE(keys.has_value());
  return std::move(*keys);
}

// A console that answers the enrol request and then each poll in turn; a
// poll past the script gets 500.
class EnrolConsole {
 public:
  EnrolConsole(std::string enroll, std::vector<Reply> polls)
      : enroll_(std::move(enroll)), polls_(std::move(polls)) {
    // Started in the constructor's body, when the mutex, the index and the hook that the handler
    // uses have all been constructed.
    server_ = StartConsole([this](const RecordedRequest& req) {
      if (req.target == "/enroll") return Answer("200 OK", enroll_);
      std::function<void()> hook;
      Reply reply = Answer("500 Internal Server Error", "");
      {
        std::lock_guard lock(mu_);
        // The hook is copied under the lock but called after it is released, so a hook may itself
        // call OnPoll without a deadlock. It runs before the reply is returned, which lets a test
        // change something while the command is still waiting for its answer.
        hook = on_poll_;
        if (next_ < polls_.size()) reply = polls_[next_++];
      }
      if (hook) hook();
      return reply;
    });
    // The first address is a closed one; the scripted server is reached through the second.
    client_ = console::NewCentralClient(ClosedConsoleURL(), server_->URL(""));
  }

  // Runs on each poll before it is answered.
  void OnPoll(std::function<void()> hook) {
    std::lock_guard lock(mu_);
    on_poll_ = std::move(hook);
  }
  const console::CentralClient& Client() const { return *client_; }
  std::vector<RecordedRequest> Requests() const { return server_->Requests(); }

 private:
  std::string enroll_;
  std::unique_ptr<TestServer> server_;
  std::optional<console::CentralClient> client_;
  std::mutex mu_;
  std::vector<Reply> polls_;       // guarded by mu_
  size_t next_ = 0;                // guarded by mu_
  std::function<void()> on_poll_;  // guarded by mu_
};

class NodeLoginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skip returns from SetUp, and the test body does not run either.
    if (::geteuid() != 0) GTEST_SKIP() << "installing with real owners needs root";
    // Two entries result: the genesis, then the entry that adds node_key_, signed by the root
    // device. Tests rely on that order when they take Lines()[1] as a node entry.
    chain_.Genesis(root_, TestKey::FromLabel("recovery"));
    chain_.AddNode(ByDevice(root_), node_key_);
  }

  // Puts the key named in chain_ where the command loads it. Without this the command makes a key
  // of its own, which no entry of the chain names, and an approval fails verification.
  void WriteNodeKey() {
    ASSERT_TRUE(node::net::SaveNodeKeys(Path(platform::kNodeKeyPath), KeysOf(node_key_)));
  }

  HandlerResult Login(EnrolConsole& console, std::vector<std::string> args = {},
                      const base::Context& ctx = base::Context()) {
    NodeDeps deps = host_.Deps(console.Client());
    // Applied last, so it can replace whatever the test host set up. It stays in force for each
    // later Login of the same test until it is assigned again.
    if (adjust_) adjust_(deps);
    return RunNodeLogin(ctx, deps, args);
  }

  std::string Path(std::string_view host_path) const { return host_.host.Path(host_path); }
  bool Exists(std::string_view host_path) const { return LstatOf(Path(host_path)).has_value(); }
  std::vector<RunnerCall> Calls() const { return host_.host.runner->Calls(); }
  // Matches the program and its arguments exactly, including their order.
  bool Ran(const RunnerCall& call) const {
    const auto calls = Calls();
    return std::find(calls.begin(), calls.end(), call) != calls.end();
  }

  testing::NodeTestHost host_;
  std::function<void(NodeDeps&)> adjust_;
  TestKey root_ = TestKey::FromLabel("root");
  TestKey node_key_ = TestKey::FromLabel("node");
  ChainBuilder chain_{"ws_test"};
};

// Both units go into one command, exec before net; the comparisons depend on that order.
const RunnerCall kEnable{"systemctl", {"enable", "quorlet-exec.service", "quorlet-net.service"}};
const RunnerCall kStart{"systemctl", {"start", "quorlet-exec.service", "quorlet-net.service"}};

// Follows one enrolment from the flags to the started services and compares each trace it leaves:
// the output, the requests, the waits, the files with their modes and owners, and the commands
// run.
TEST_F(NodeLoginTest, AnApprovedEnrolmentWritesTheNodeAndStartsItsServices) {
  WriteNodeKey();
  // An interval of 0 stands for the default of 3 s. One pending answer precedes the approval, so
  // exactly one wait is expected below.
  EnrolConsole console(EnrollAnswer(0), {Status("pending"), Approval("ws_test", chain_.Lines())});

  HandlerResult result = Login(console, {"--name", "web-1", "--tags", "a,b"});
  ASSERT_EQ(result.code, kExitOK) << (result.err ? result.err->Text() : host_.err_out.text);
  EXPECT_FALSE(result.err);
  EXPECT_EQ(host_.err_out.text, "");

  auto qr = RenderQRScreen(kLinkComplete);
  ASSERT_TRUE(qr);
  EXPECT_EQ(host_.out.text,
            base::Format("approval link: %s\ndirect link: %s\n"
                         "Confirmation code (compare it yourself against the approval page):\n"
                         "%s\nQR code (console access):\n%s\n"
                         "this enrollment request expires in 15 minutes.\n"
                         "Warning: do not approve unless you ran this command yourself.\n"
                         "registered. Server name: web-1\n"
                         "console: https://console.example/servers\n",
                         kLink, kLinkComplete, BigCode("ABCD-EFGH"), *qr));

  // The enrol request, and polls that send the secret whole.
  const auto requests = console.Requests();
  // One enrol request and two polls: the pending one and the approved one.
  ASSERT_EQ(requests.size(), 3u);
  const auto enrol = nlohmann::json::parse(requests[0].body);
  const node::net::NodeKeys keys = KeysOf(node_key_);
  // Computed by a second platform over the same test host, so the expected hash is not taken from
  // the request under test.
  auto hash = host_.host.NewPlatform()->MachineHash(base::Context());
  ASSERT_TRUE(hash);
  EXPECT_EQ(enrol["node_rec"], (nlohmann::json{{"id", node_key_.node_id},
                                               {"ed25519", node_key_.pub},
                                               {"x25519", node_key_.x25519_pub},
                                               {"hostname", testing::kTestHostname},
                                               {"machine_hash", *hash}}));
  EXPECT_EQ(enrol["info"], (nlohmann::json{{"os", "linux"},
                                           {"hostname", testing::kTestHostname},
                                           {"version", version::ReleaseVersion()},
                                           {"machine_hash", *hash},
                                           {"name", "web-1"},
                                           {"tags", {"a", "b"}}}));
  EXPECT_EQ(nlohmann::json::parse(requests[1].body),
            (nlohmann::json{{"enroll_id", "enr-1"}, {"poll_secret", "ps-secret"}}));
  EXPECT_EQ(host_.waits, (std::vector<base::Duration>{3s}));

  // Both copies: the same compact lines, every entry received.
  const auto exec_copy = ReadText(Path(platform::kExecTrustPath));
  // The console sent these entries indented over several lines, so equality shows that only the
  // layout was undone and that order and member order were kept.
  EXPECT_EQ(exec_copy, chain_.File());
  EXPECT_EQ(ReadText(Path(platform::kNetTrustPath)), exec_copy);

  node::net::State want;
  want.node_id = node_key_.node_id;
  want.workspace = "ws_test";
  want.central_addrs = {"127.0.0.1:9"};
  // Read from the fake clock after the command has run, so the 3 s wait is already included.
  want.last_sync = base::FormatRFC3339Seconds(host_.clock.Now());
  want.node_name = "web-1";
  // The node entry's key expires 180 days after the chain's own time, not after the host's clock.
  want.key_expires_at = base::FormatRFC3339Seconds(chain_.Now() + 180 * 24h);
  // The head is the second entry, and sequence numbers count from zero: the genesis has 0 and the
  // node's entry 1.
  want.trust_seq = 1;
  want.trust_head = chain_.Head();
  EXPECT_EQ(ReadText(Path(platform::kNetStatePath)), node::net::MarshalState(want));

  struct File {
    std::string_view path;
    mode_t mode;
    uid_t uid;
    gid_t gid;
  };
  // The exec copy belongs to root, while the key, the net copy and the state file belong to the
  // service account. Of the four, only the state file can be read by others.
  for (const File& f : {File{platform::kNodeKeyPath, 0600, kServiceUID, kServiceGID},
                        File{platform::kExecTrustPath, 0600, 0, 0},
                        File{platform::kNetTrustPath, 0600, kServiceUID, kServiceGID},
                        File{platform::kNetStatePath, 0644, kServiceUID, kServiceGID}}) {
    auto info = LstatOf(Path(f.path));
    ASSERT_TRUE(info) << f.path;
    EXPECT_EQ(info->st_mode & 07777, f.mode) << f.path;
    EXPECT_EQ(info->st_uid, f.uid) << f.path;
    EXPECT_EQ(info->st_gid, f.gid) << f.path;
  }

  // Enabled, then started, as the last commands.
  const auto calls = Calls();
  ASSERT_GE(calls.size(), 2u);
  // Enabling comes first; a failure there must keep the start from running, as a later test
  // checks.
  EXPECT_EQ(calls[calls.size() - 2], kEnable);
  EXPECT_EQ(calls.back(), kStart);
}

// Covers the branch where ReadLedger reports a missing file: PrepareNode installs the services,
// and the unit has to start the path that deps.exec_path returned.
TEST_F(NodeLoginTest, AHostWithoutALedgerIsInstalledForThisExecutable) {
  WriteNodeKey();
  // A state file that names no node leaves the server unregistered.
  host_.WriteState(node::net::State{.workspace = "ws_old"});
  EnrolConsole console(EnrollAnswer(1), {Approval("ws_test", chain_.Lines())});
  HandlerResult result = Login(console);
  ASSERT_EQ(result.code, kExitOK) << (result.err ? result.err->Text() : host_.err_out.text);
  ASSERT_FALSE(Calls().empty());
  // The installation begins by asking for the service account, ahead of the commands that change
  // something.
  EXPECT_EQ(Calls().front(), (RunnerCall{"id", {"-u", "quorlet"}}));
  EXPECT_TRUE(Ran(RunnerCall{"systemctl", {"daemon-reload"}}));
  auto unit = ReadText(Path(platform::kNetUnitPath));
  ASSERT_TRUE(unit);
  EXPECT_NE(unit->find(std::string("ExecStart=") + testing::kTestExecPath), std::string::npos);
  EXPECT_TRUE(Exists(platform::kLedgerPath));
  // The old state file was no obstacle, as it held a workspace but no node id, and the approval
  // has replaced it.
  EXPECT_EQ(node::net::LoadState(Path(platform::kNetStatePath))->workspace, "ws_test");
}

TEST_F(NodeLoginTest, AHostWithALedgerOnlyGetsItsDirectories) {
  host_.host.PlaceExecutable("/opt/q");
  // A first installation leaves the ledger that sends the login below into its other branch.
  ASSERT_TRUE(host_.host.NewPlatform()->Install(base::Context(), {.exec_path = "/opt/q"}));
  // Not installed again, so not examined either.
  adjust_ = [](NodeDeps& deps) {
    // An installation with this path would fail, so a successful login proves that none was tried.
    deps.exec_path = []() -> base::Result<std::string> { return "/nowhere/quorlet"; };
  };
  // Two traces are prepared: the removed unit file would come back if the services were installed
  // again, and the widened directory mode must go back to 0700 if the directories are ensured.
  ASSERT_EQ(::unlink(Path(platform::kNetUnitPath).c_str()), 0);
  ASSERT_EQ(::chmod(Path(platform::kExecDir).c_str(), 0755), 0);
  // Commands of the first installation are already recorded, so only those after this count belong
  // to the login.
  const size_t before = Calls().size();
  WriteNodeKey();
  EnrolConsole console(EnrollAnswer(1), {Approval("ws_test", chain_.Lines())});
  HandlerResult result = Login(console);
  ASSERT_EQ(result.code, kExitOK) << (result.err ? result.err->Text() : host_.err_out.text);
  // No account, no units, no reload: the directories only, the exec one
  // set back to its mode.
  const auto calls = Calls();
  EXPECT_EQ(std::vector<RunnerCall>(calls.begin() + static_cast<long>(before), calls.end()),
            (std::vector<RunnerCall>{kEnable, kStart}));
  EXPECT_FALSE(Exists(platform::kNetUnitPath));
  EXPECT_EQ(LstatOf(Path(platform::kExecDir))->st_mode & 07777, 0700u);
}

// The file itself looks ordinary; it is the owner of its directory, uid 4242, that makes the
// installation refuse it. The refusal has to come before any command, file or request.
TEST_F(NodeLoginTest, AnExecutableAnotherUserCanReplaceIsRefusedBeforeTheHostChanges) {
  const std::string dir = Path("/home/u");
  WriteText(dir + "/quorlet", "executable", 0755);
  ASSERT_EQ(::chmod(Path("/home").c_str(), 0755), 0);
  ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  ASSERT_EQ(::chown(dir.c_str(), 4242, 4242), 0);
  adjust_ = [](NodeDeps& deps) {
    deps.exec_path = []() -> base::Result<std::string> { return "/home/u/quorlet"; };
  };
  // Taken after the executable and its directories are in place, so the later comparison shows
  // only what the login did.
  const std::vector<std::string> before = node::platform::testing::Tree(host_.host.root.Path());
  EnrolConsole console(EnrollAnswer(1), {Approval("ws_test", chain_.Lines())});

  HandlerResult result = Login(console);
  EXPECT_EQ(result.code, kExitFailure);
  ASSERT_TRUE(result.err);
  EXPECT_EQ(result.err->Text(),
            "install node services: platform: invalid executable path: /home/u is owned by uid "
            "4242; put the executable in a directory only root can write, such as /usr/local/bin");
  EXPECT_EQ(host_.out.text, "");
  EXPECT_EQ(host_.err_out.text, "");
  // No account, unit, ledger, directory or key, and the console not asked.
  EXPECT_TRUE(Calls().empty());
  EXPECT_EQ(node::platform::testing::Tree(host_.host.root.Path()), before);
  EXPECT_TRUE(console.Requests().empty());
}

// Each row gives the interval sent by the console and the waits it must lead to. With 2 s, the 429
// answer counts as a slow_down and gives 7 s, the explicit slow_down gives 12 s, and pending
// repeats the 12 s.
TEST_F(NodeLoginTest, PollsWaitTheIntervalGrownByEachSlowDown) {
  constexpr int64_t kHuge = std::numeric_limits<int64_t>::max();
  struct Case {
    const char* name;
    int64_t interval;
    std::vector<Reply> polls;  // then an approval
    std::vector<base::Duration> waits;
  };
  const std::vector<Case> cases = {
      {"slow downs accumulate",
       2,
       {Answer("429 Too Many Requests", ""), Status("slow_down"), Status("pending")},
       {7s, 12s, 12s}},
      {"no interval", 0, {Status("pending"), Status("pending")}, {3s, 3s}},
      {"negative interval", -4, {Status("pending")}, {3s}},
  };
  WriteNodeKey();
  // The state file is removed for each row, since the previous approval registered the server and
  // the next login would be refused. The node key stays, as each approval needs it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host_.waits.clear();
    ::unlink(Path(platform::kNetStatePath).c_str());
    std::vector<Reply> polls = c.polls;
    polls.push_back(Approval("ws_test", chain_.Lines()));
    EnrolConsole console(EnrollAnswer(c.interval), polls);
    const base::WallTime start = host_.clock.Now();
    HandlerResult result = Login(console);
    ASSERT_EQ(result.code, kExitOK) << (result.err ? result.err->Text() : host_.err_out.text);
    EXPECT_EQ(host_.waits, c.waits);
    // The state file's last sync is the time after the waits.
    base::Duration waited{};
    // The first row adds up to 7 + 12 + 12 = 31 s, by which last_sync must lie after the start.
    for (base::Duration d : c.waits) waited += d;
    auto state = node::net::LoadState(Path(platform::kNetStatePath));
    ASSERT_TRUE(state);
    EXPECT_EQ(state->last_sync, base::FormatRFC3339Seconds(start + waited));
  }

  // A huge interval and its growth saturate; the fake clock cannot move by
  // that much, so the waits are only recorded.
  host_.waits.clear();
  ::unlink(Path(platform::kNetStatePath).c_str());
  // The interval is already at Duration::max() before the slow_down adds 5 s, so the sum has to
  // stay there instead of wrapping to a negative wait. The denial then ends the login after this
  // single wait.
  EnrolConsole huge(EnrollAnswer(kHuge), {Status("slow_down"), Status("denied")});
  adjust_ = [this](NodeDeps& deps) {
    deps.wait = [this](const base::Context& ctx, base::Duration d) {
      host_.waits.push_back(d);
      // Returns at once with the context's state, which is no error here, and leaves the clock
      // alone.
      return ctx.Err();
    };
  };
  EXPECT_EQ(Login(huge).code, kExitFailure);
  EXPECT_EQ(host_.waits, (std::vector<base::Duration>{base::Duration::max()}));
}

// Separates what the command says on the error writer from the error it returns; a row may expect
// either or, for bad flags, both.
TEST_F(NodeLoginTest, ExitCodesOfTheOutcomes) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int euid;
    std::vector<Reply> polls;
    bool registered;
    int code;
    std::string err_out;
    std::string err;  // the returned error's text; empty: none
  };
  // The order of the rows matters. The usage and refusal rows come first, because the later ones
  // make a node key that stays on the host, and the check for a missing key file would then fail.
  const std::vector<Case> cases = {
      {"not root, bad flags too",
       {"--bogus"},
       1000,
       {},
       false,
       kExitUsage,
       "this command must run as root. Use: sudo quorlet auth login\n",
       ""},
      {"bad flags",
       {"--name"},
       0,
       {},
       false,
       kExitUsage,
       "usage: quorlet auth login [--name name] [--tags comma,separated] [--server central_URL] "
       "[--key path]\n",
       "auth login: missing value for --name"},
      {"registered",
       {},
       0,
       {},
       true,
       kExitRefused,
       "already registered. To re-register, run `quorlet auth logout` first and retry.\n",
       ""},
      {"denied", {}, 0, {Status("denied")}, false, kExitFailure, "enrollment denied.\n", ""},
      {"expired",
       {},
       0,
       {Status("expired")},
       false,
       kExitFailure,
       "the enrollment request expired. Run the command again.\n",
       ""},
      {"unknown status",
       {},
       0,
       {Status("weird\n")},
       false,
       kExitFailure,
       "",
       "unknown poll status \"weird\\n\""},
      {"unauthorized poll",
       {},
       0,
       {Answer("401 Unauthorized", "")},
       false,
       kExitFailure,
       "",
       "unauthorized"},
      {"verification",
       {},
       0,
       {Approval("ws_test", {})},
       false,
       kExitVerifyFailed,
       "trust chain verification failed; enrollment aborted: own node is not an active add_node "
       "entry\n",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host_.out.text.clear();
    host_.err_out.text.clear();
    host_.euid = c.euid;
    // Only a state file with a node id makes the server registered. The other rows remove the
    // file, so the one written for an earlier row has no effect on them.
    if (c.registered) {
      node::net::State state;
      state.node_id = node_key_.node_id;
      host_.WriteState(state);
    } else {
      ::unlink(Path(platform::kNetStatePath).c_str());
    }
    EnrolConsole console(EnrollAnswer(1), c.polls);
    // In the row for a user who is not root, the flags are wrong as well, and the missing usage
    // line shows that root is checked first.
    HandlerResult result = Login(console, c.args);
    EXPECT_EQ(result.code, c.code);
    EXPECT_EQ(host_.err_out.text, c.err_out);
    EXPECT_EQ(result.err ? result.err->Text() : "", c.err);
    // These outcomes have to be decided before PrepareNode runs, so neither a request nor a key
    // may exist.
    if (c.code == kExitUsage || c.code == kExitRefused) {
      EXPECT_TRUE(console.Requests().empty());
      EXPECT_FALSE(Exists(platform::kNodeKeyPath));
    }
    // No row gets past verification, so the trust copy must be missing after each of them.
    EXPECT_FALSE(Exists(platform::kNetTrustPath));
  }
}

// Both addresses are closed, so the enrol request itself fails and no poll is reached.
TEST_F(NodeLoginTest, AnUnreachableConsoleExitsWithFour) {
  const console::CentralClient closed =
      console::NewCentralClient(ClosedConsoleURL(), ClosedConsoleURL());
  HandlerResult result = RunNodeLogin(base::Context(), host_.Deps(closed), {});
  EXPECT_EQ(result.code, kExitUnreachable);
  // The cause is part of the printed message, so no error is returned beside it.
  EXPECT_FALSE(result.err);
  // Only the beginning is compared, because the rest is the connection error's own text.
  EXPECT_TRUE(host_.err_out.text.starts_with(
      "the central server is unreachable; check connectivity and try again: "
      "central server unreachable: "))
      << host_.err_out.text;
}

TEST_F(NodeLoginTest, AnEndedContextExitsWith130) {
  // Ended while waiting for the next poll.
  {
    auto [ctx, cancel] = base::WithCancel(base::Context());
    EnrolConsole console(EnrollAnswer(1), {Status("pending")});
    // The hook ends the context before the poll is answered, so the end may show up in the poll
    // call or in the wait that follows. RunNodeLogin maps both to 130.
    console.OnPoll(cancel);
    HandlerResult result = Login(console, {}, ctx);
    EXPECT_EQ(result.code, kExitCancelled);
    ASSERT_TRUE(result.err);
    EXPECT_TRUE(base::Is(*result.err, base::kCanceled));
  }
  // Ended before the enrol request: the console call fails with it.
  {
    auto [ctx, cancel] = base::WithCancel(base::Context());
    cancel();
    EnrolConsole console(EnrollAnswer(1), {});
    // The preparation has to get through although the context has ended: its errors are returned
    // with kExitFailure, so 130 can only come from the console call.
    HandlerResult result = Login(console, {}, ctx);
    EXPECT_EQ(result.code, kExitCancelled);
    ASSERT_TRUE(result.err);
    EXPECT_TRUE(base::Is(*result.err, base::kCanceled));
  }
}

// An approval alone is not enough: the log must verify, contain this node as active and have no
// fork. Each row breaks one of these conditions, and no trust copy, state file or enabled service
// may follow.
TEST_F(NodeLoginTest, ATrustLogThatDoesNotVerifyWritesNothing) {
  ChainBuilder other("ws_test");
  // The same root and recovery keys as in chain_, but a different node is added.
  other.Genesis(root_, TestKey::FromLabel("recovery"));
  other.AddNode(ByDevice(root_), TestKey::FromLabel("other"));
  // A valid rival entry for the sequence this node's entry holds.
  std::vector<std::string> fork_log = chain_.Lines();
  // The log now holds two entries for sequence 1, chain_'s own and this one, which is what makes
  // it a fork.
  fork_log.push_back(other.Lines()[1]);
  // Works on a copy, so the removal does not reach chain_, which other rows still use.
  ChainBuilder removed = chain_;
  removed.RemoveNode(ByDevice(root_), node_key_);

  struct Case {
    const char* name;
    std::string ws;
    std::vector<std::string> trust;
    std::string detail;
  };
  const std::vector<Case> cases = {
      {"empty log", "ws_test", {}, "own node is not an active add_node entry"},
      {"another node approved", "ws_test", other.Lines(),
       "own node is not an active add_node entry"},
      {"removed again", "ws_test", removed.Lines(), "own node is not an active add_node entry"},
      {"no workspace", "", chain_.Lines(), "init trust chain: trust_state"},
      {"forked", "ws_test", fork_log, "forked trust log: trust_fork"},
  };
  // Needed for the rows to fail for their own reasons: with a newly made key, the fork row's log
  // would not name this node either.
  WriteNodeKey();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host_.err_out.text.clear();
    EnrolConsole console(EnrollAnswer(1), {Approval(c.ws, c.trust)});
    HandlerResult result = Login(console);
    EXPECT_EQ(result.code, kExitVerifyFailed);
    EXPECT_FALSE(result.err);
    EXPECT_EQ(host_.err_out.text,
              "trust chain verification failed; enrollment aborted: " + c.detail + "\n");
    EXPECT_FALSE(Exists(platform::kExecTrustPath));
    EXPECT_FALSE(Exists(platform::kNetTrustPath));
    // A state file left behind would also make the next row's login end as already registered.
    EXPECT_FALSE(Exists(platform::kNetStatePath));
    EXPECT_FALSE(Ran(kEnable));
  }
}

// The console would approve if it were asked, so an empty request list shows that PrepareNode
// stopped the login in time.
TEST_F(NodeLoginTest, WhatCouldFailAfterApprovalIsCheckedBeforeTheConsoleIsAsked) {
  struct Case {
    const char* name;
    std::function<void(NodeDeps&)> adjust;
    std::string err;
  };
  const std::string elsewhere = host_.host.root.Join("elsewhere");
  const std::vector<Case> cases = {
      {"no service account",
       [](NodeDeps& deps) {
         // The lookup comes after the key has been saved, so this row leaves a key file behind,
         // which the next row loads.
         deps.lookup_service_user = []() -> base::Result<ServiceUser> {
           return base::Fail(base::Error("lookup service user quorlet: unknown user quorlet"));
         };
       },
       "node key ownership: lookup service user quorlet: unknown user quorlet"},
      {"exec trust directory refused",
       [elsewhere](NodeDeps& deps) {
         // Made when the record is adjusted, just before the login. Its mode of 0755 is wider than
         // the 0700 of the regular exec directory, and opening the store there is refused.
         node::platform::testing::MakeDir(elsewhere, 0755);
         deps.paths.exec_trust = elsewhere + "/trust.jsonl";
       },
       "open exec trust dir: trust_storage"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EnrolConsole console(EnrollAnswer(1), {Approval("ws_test", chain_.Lines())});
    adjust_ = c.adjust;
    HandlerResult result = Login(console);
    EXPECT_EQ(result.code, kExitFailure);
    ASSERT_TRUE(result.err);
    EXPECT_EQ(result.err->Text(), c.err);
    EXPECT_TRUE(console.Requests().empty());
  }
}

// Three logins on one host: the first makes a key, the second must reuse it, and the third finds a
// damaged file and must not replace it.
TEST_F(NodeLoginTest, ANewKeyIsMadeAndSentAndABrokenOneIsKept) {
  EnrolConsole console(EnrollAnswer(1), {Status("denied")});
  ASSERT_EQ(Login(console).code, kExitFailure);
  // The denial came after the key was saved, so the file has to be there although the enrolment
  // failed.
  auto saved = node::net::LoadNodeKeys(Path(platform::kNodeKeyPath));
  ASSERT_TRUE(saved) << saved.error().Text();
  auto info = LstatOf(Path(platform::kNodeKeyPath));
  EXPECT_EQ(info->st_mode & 07777, 0600u);
  EXPECT_EQ(info->st_uid, kServiceUID);
  EXPECT_EQ(info->st_gid, kServiceGID);
  const auto rec = nlohmann::json::parse(console.Requests().at(0).body)["node_rec"];
  // The id and public key in the request must be those of the saved file, otherwise an approval
  // would name a key that the node does not hold.
  EXPECT_EQ(rec["id"], saved->node_id);
  EXPECT_EQ(rec["ed25519"], saved->public_ed25519);

  // The same key again on the next run.
  EnrolConsole again(EnrollAnswer(1), {Status("denied")});
  ASSERT_EQ(Login(again).code, kExitFailure);
  EXPECT_EQ(nlohmann::json::parse(again.Requests().at(0).body)["node_rec"]["id"], saved->node_id);

  // This file exists but does not parse, so the load error is not the missing-file one that leads
  // to a new key.
  WriteText(Path(platform::kNodeKeyPath), "{not a key", 0600);
  EnrolConsole broken(EnrollAnswer(1), {});
  HandlerResult result = Login(broken);
  EXPECT_EQ(result.code, kExitFailure);
  ASSERT_TRUE(result.err);
  EXPECT_TRUE(result.err->Text().starts_with("load node key: ")) << result.err->Text();
  EXPECT_TRUE(broken.Requests().empty());
  EXPECT_EQ(ReadText(Path(platform::kNodeKeyPath)), "{not a key");
}

// Enrolment runs as root over the service account's key file: what the
// account may make of it is refused at once, before the console is asked,
// and left in place instead of being replaced by a new key.
TEST_F(NodeLoginTest, APlantedKeyFileIsRefusedAndKept) {
  const std::string key = Path(platform::kNodeKeyPath);
  const std::string root_file = Path("/root/node.key");
  // The contents are a valid key, so a login that came to read this file would not fail on the
  // text, and the refusal has to come from how the key file was found.
  WriteText(root_file, node::net::MarshalNodeKeys(KeysOf(node_key_)), 0600);
  for (platform::testing::Planted kind : platform::testing::kPlantedKinds) {
    SCOPED_TRACE(platform::testing::PlantedName(kind));
    platform::testing::Plant(key, kind, root_file, node::net::kMaxNodeKeyFileBytes);
    // Recorded after planting and before the login, as the reference for the comparison at the end
    // of the loop.
    const auto planted = LstatOf(key);
    ASSERT_TRUE(planted);
    EnrolConsole console(EnrollAnswer(1), {});
    HandlerResult result = Login(console);
    EXPECT_EQ(result.code, kExitFailure);
    ASSERT_TRUE(result.err);
    // The prefix places the failure in reading the file, before its contents are parsed.
    EXPECT_TRUE(result.err->Text().starts_with("load node key: read node key file: "))
        << result.err->Text();
    EXPECT_TRUE(console.Requests().empty());
    const auto after = LstatOf(key);
    ASSERT_TRUE(after);
    // A file put in place by a rename or created anew would normally show another inode, so an
    // equal inode and mode tell that the planted one is still there.
    EXPECT_EQ(after->st_ino, planted->st_ino);
    EXPECT_EQ(after->st_mode, planted->st_mode);
  }
}

// The state file is written before the services are enabled, so this failure comes too late to
// undo the registration. A second login would be refused as already registered.
TEST_F(NodeLoginTest, FailingServicesLeaveTheServerRegistered) {
  WriteNodeKey();
  host_.host.runner->On("systemctl", {});  // the reload of the installation
  // The scripted results are used in order: the first answers the daemon-reload, this one the
  // enable. The start must then not be tried.
  host_.host.runner->On("systemctl", {.output = "no bus", .exit_code = 1});
  EnrolConsole console(EnrollAnswer(1), {Approval("ws_test", chain_.Lines())});
  HandlerResult result = Login(console);
  EXPECT_EQ(result.code, kExitFailure);
  ASSERT_TRUE(result.err);
  EXPECT_TRUE(result.err->Text().starts_with("enable node services: systemctl enable: "))
      << result.err->Text();
  EXPECT_TRUE(Exists(platform::kNetStatePath));
  EXPECT_FALSE(Ran(kStart));
}

// Shows how the flags arrive before any of them is acted on, above all the difference between an
// absent flag and an empty value.
TEST(ParseNodeLoginArgsTest, FlagsAndTags) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> tags;
    bool key_given;
  };
  // No --tags gives an empty list, while an empty value gives a list with one empty tag. Spaces
  // around a tag are kept, and --key counts as given even when its value is empty.
  const std::vector<Case> cases = {
      {{}, {}, false},
      {{"--tags", "a,,b"}, {"a", "", "b"}, false},
      {{"--tags", ""}, {""}, false},
      {{"--tags", " x ,y"}, {" x ", "y"}, false},
      {{"--key", ""}, {}, true},
      {{"--user", "--key", "k"}, {}, true},
  };
  for (const Case& c : cases) {
    auto parsed = ParseNodeLoginArgs(c.args);
    ASSERT_TRUE(parsed) << parsed.error().Text();
    EXPECT_EQ(parsed->tags, c.tags);
    EXPECT_EQ(parsed->key_given, c.key_given);
  }
  auto all = ParseNodeLoginArgs({"--name", "n", "--server", "s", "--key", "k"});
  ASSERT_TRUE(all);
  EXPECT_EQ(all->name, "n");
  EXPECT_EQ(all->server, "s");
  EXPECT_EQ(all->key, "k");
  // A positional argument is an error, and the parser's text comes back unchanged.
  auto bad = ParseNodeLoginArgs({"extra"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "auth login: wrong number of arguments");
}

// Follows the flags to two places: the notices printed ahead of the approval link, and the
// optional members of the request's info.
TEST_F(NodeLoginTest, TheNoticesAndTheRequestFollowTheFlags) {
  struct Case {
    std::vector<std::string> args;
    std::string notices;
    nlohmann::json name;  // null: no member
    nlohmann::json tags;
  };
  const std::string key_notice =
      "the --key option (console-issued auth key) is not supported yet (P1); the given value is "
      "neither used nor shown, and login continues with the confirmation code.\n";
  const std::string server_notice =
      "the --server option is limited to the default central server in v0.1; the given value is "
      "ignored.\n";
  // An empty --key still brings its notice, because its presence counts, but an empty --server
  // brings none, because its value counts. When both have values, the key notice comes first.
  const std::vector<Case> cases = {
      {{}, "", nullptr, nullptr},
      {{"--key", "", "--server", ""}, key_notice, nullptr, nullptr},
      {{"--server", "https://x", "--key", "secret-path"},
       key_notice + server_notice,
       nullptr,
       nullptr},
      {{"--name", "", "--tags", "a,,b"}, "", nullptr, {"a", "", "b"}},
      {{"--tags", ""}, "", nullptr, {""}},
  };
  WriteNodeKey();
  for (const Case& c : cases) {
    host_.out.text.clear();
    EnrolConsole console(EnrollAnswer(1), {Status("denied")});
    ASSERT_EQ(Login(console, c.args).code, kExitFailure);
    // Matching from the start of the output shows that the expected notices come first and that no
    // other text stands before the link.
    EXPECT_TRUE(host_.out.text.starts_with(c.notices + "approval link: ")) << host_.out.text;
    // The value given to --key must not appear anywhere in the output, not even within its notice.
    EXPECT_EQ(host_.out.text.find("secret-path"), std::string::npos);
    const auto info = nlohmann::json::parse(console.Requests().at(0).body)["info"];
    EXPECT_EQ(info.contains("name"), !c.name.is_null());
    // A missing member is turned into null here, so it can be compared with the null in the table;
    // a list holding one empty tag stays distinct from it.
    EXPECT_EQ(info.contains("tags") ? info["tags"] : nlohmann::json(), c.tags);
  }
}

// Calls the printing function directly, with console text that would act on the terminal if it
// were written out unchanged.
TEST(PrintEnrollmentTest, ExpiryInWholeMinutesAndConsoleTextEscaped) {
  struct Case {
    int64_t expires_in;
    std::string line;
  };
  // 0 and -3 count as 600 seconds and show 10 minutes. The others are divided by 60 and cut: 59
  // gives 0 and 599 gives 9.
  const std::vector<Case> cases = {
      {0, "expires in 10 minutes."},   {-3, "expires in 10 minutes."},
      {59, "expires in 0 minutes."},   {599, "expires in 9 minutes."},
      {600, "expires in 10 minutes."}, {3600, "expires in 60 minutes."},
  };
  testing::NodeTestHost host;
  // Only needed to build the record; printing makes no console call, so the closed address does no
  // harm.
  const console::CentralClient unused = console::NewCentralClient(ClosedConsoleURL());
  for (const Case& c : cases) {
    host.out.text.clear();
    console::EnrollResponse enrollment;
    enrollment.expires_in = c.expires_in;
    // ESC [2J clears a terminal's screen, and the line break in the link below would start a line
    // that looks like the command's own output.
    enrollment.user_code = "AB\x1b[2J";
    enrollment.verify_url = "https://x/\nfake: line";
    enrollment.verify_url_complete = "https://x/?code=AB";
    PrintEnrollment(host.Deps(unused), enrollment);
    EXPECT_NE(host.out.text.find("this enrollment request " + c.line + "\n"), std::string::npos)
        << host.out.text;
    // The line break has to appear as the four characters \x0a, which keeps the link on a single
    // line.
    EXPECT_NE(host.out.text.find("approval link: https://x/\\x0afake: line\n"), std::string::npos)
        << host.out.text;
    // The code is escaped before it is drawn large, so the expected drawing is made from the
    // escaped text.
    EXPECT_NE(host.out.text.find(BigCode("AB\\x1b[2J")), std::string::npos);
    // The raw sequence must be missing from the whole output, including the part with the QR code.
    EXPECT_EQ(host.out.text.find('\x1b' + std::string("[2J")), std::string::npos);
  }
}

}  // namespace
}  // namespace quorlet::cmd
