/*
 * Runs the whole command on a test host whose files, clock, input and console a case can change.
 * The files are on disk, and the host's chain builder makes the trust lines that the command
 * replays from them. A recording console keeps the codes looked up, the clients made and the
 * entries submitted, which shows how far a run got; the last test puts the real client against a
 * fake console server instead. A submitted entry is checked by replaying it on a new chain.
 */
#include "cmd/quorlet/device/device_approve.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>

#include "base/context.h"
#include "base/fs.h"
#include "cmd/quorlet/console/errors.h"
#include "cmd/quorlet/console/testing/fake_console.h"
#include "cmd/quorlet/device/fingerprint.h"
#include "cmd/quorlet/device/testing/device_fixture.h"
#include "cmd/quorlet/testing/command_harness.h"
#include "trust/chain.h"

namespace quorlet::cmd {
namespace {

using testing::DeviceTestHost;
using trust::testing::ByDevice;
using trust::testing::TestKey;

// Each test gets a new fixture and so a new host_. Tests that damage the files in several ways
// make a host of their own for each case instead.
class DeviceApproveTest : public ::testing::Test {
 protected:
  HandlerResult Run(std::vector<std::string> args) {
    return RunDeviceApprove(base::Context(), host_.Deps(), args);
  }

  // What the operator sees of the fixture's request before the question.
  std::string Shown() const {
    // Taken from the same fixture request that the console answers with, so the ID and fingerprint
    // follow the test key. The code prompt is left out, as it appears just when no argument is
    // given.
    const console::PendingDevice pending = host_.Pending();
    return "You are about to approve this device. Check that the fingerprint matches the new "
           "device's screen.\n"
           "  Name: laptop\n"
           "  Platform: linux\n"
           "  Device ID: " +
           pending.device.id + "\n  Fingerprint: " + *KeyFingerprint(pending.device.ed25519) +
           "\n  Request expires: 2026-01-02T03:14:05Z\n"
           "A device approved by an approver server gets full access to every server "
           "immediately, without a cooldown.\n"
           "Approve this device? [y/N]: ";
  }

  // The state of the fixture's copy once the entry is applied to a fresh
  // replay of it.
  trust::State AppliedToCopy(const std::string& entry) {
    // The chain of the run is gone with it, so the builder's lines are replayed on a new one.
    // Applying the entry there checks it as another holder of the same copy would, and the
    // snapshot tells what it changed.
    auto chain = trust::Chain::New(testing::kDeviceTestWorkspace, &host_.clock);
    EXPECT_TRUE(chain.has_value());
    for (const std::string& line : host_.chain.Lines()) EXPECT_TRUE((*chain)->Apply(line));
    auto applied = (*chain)->Apply(entry);
    EXPECT_TRUE(applied.has_value()) << applied.error().Text();
    return (*chain)->Snapshot();
  }

  void ExpectNothingSent() const { EXPECT_TRUE(host_.console->submissions.empty()); }

  DeviceTestHost host_;
};

TEST_F(DeviceApproveTest, ApprovesTheCodeGivenOrTypedAfterConfirmation) {
  const std::string prompt = "Enter the pair code shown on the new device (XXXX-XXXX): ";
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string input;
    std::string prompted;
  };
  // In the typed case ReadAnswer makes the first line "abcd-efgh", NormalizeCode turns that into
  // "ABCD-EFGH", and the second line is left for the confirmation. The argument case reads just
  // the confirmation.
  const std::vector<Case> cases = {
      {"argument", {" abcd-efgh "}, "y\n", ""},
      {"typed", {}, "  abcd-EFGH \ny\n", prompt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One host serves both cases, so what the first left behind is cleared.
    host_.out.text.clear();
    host_.console->codes.clear();
    host_.console->submissions.clear();
    host_.SetInput(c.input);
    HandlerResult result = Run(c.args);
    EXPECT_EQ(result.code, kExitOK);
    EXPECT_FALSE(result.err.has_value());
    EXPECT_EQ(host_.err_out.text, "");
    EXPECT_EQ(host_.out.text, c.prompted + Shown() +
                                  "approved device laptop; it can now be used on every server.\n");
    EXPECT_EQ(host_.console->codes, std::vector<std::string>{"ABCD-EFGH"});
    // The list of clients is not cleared between the cases. Comparing it with a list of the same
    // length filled with the own node ID checks each client without counting them.
    EXPECT_EQ(host_.console->clients,
              std::vector<std::string>(host_.console->clients.size(), host_.node.node_id));
    ASSERT_EQ(host_.console->submissions.size(), 1u);
    EXPECT_EQ(host_.console->submissions[0].first, testing::kDeviceTestWorkspace);
    const trust::State after = AppliedToCopy(host_.console->submissions[0].second);
    ASSERT_TRUE(after.devices.contains(host_.device.device_id));
    // The device counts as cooled at once, as the notice on screen says.
    EXPECT_TRUE(
        after.devices.at(host_.device.device_id).CooledAt(trust::AtSecond(host_.clock.Now())));
  }
}

TEST_F(DeviceApproveTest, OnlyYesGoesOn) {
  struct Case {
    std::string input;
    int code;
  };
  // Letter case and outer spaces do not matter, and a missing line end is accepted. "ye" and
  // "yess" are refused because the answer is compared whole, and an empty input because the read
  // fails.
  const std::vector<Case> cases = {
      {"Y\n", kExitOK},        {" yes \n", kExitOK},       {"y", kExitOK},
      {"yEs", kExitOK},        {"", kExitCancelled},       {"\n", kExitCancelled},
      {"n\n", kExitCancelled}, {"yess\n", kExitCancelled}, {"ye\n", kExitCancelled},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    host_.err_out.text.clear();
    host_.console->submissions.clear();
    host_.SetInput(c.input);
    HandlerResult result = Run({"ABCD-EFGH"});
    EXPECT_EQ(result.code, c.code);
    EXPECT_FALSE(result.err.has_value());
    EXPECT_EQ(host_.console->submissions.size(), c.code == kExitOK ? 1u : 0u);
    EXPECT_EQ(host_.err_out.text, c.code == kExitOK ? "" : "cancelled; nothing was changed.\n");
  }
}

TEST_F(DeviceApproveTest, RootArgumentsAndACodeAreRequired) {
  const std::string usage = "usage: sudo quorlet device approve [CODE]\n";
  struct Case {
    std::string name;
    int euid;
    std::vector<std::string> args;
    std::string input;
    std::string printed;
  };
  // A blank argument and a blank typed line both trim to an empty code. In the last case the "y"
  // on the next line is not tried as the code.
  const std::vector<Case> cases = {
      {"not root",
       1000,
       {"ABCD-EFGH"},
       "y\n",
       "this command must run as root. Use: sudo quorlet device approve CODE\n"},
      {"two codes", 0, {"ABCD-EFGH", "X"}, "y\n", usage},
      {"a flag", 0, {"--yes"}, "y\n", usage},
      {"an empty code", 0, {" \t "}, "y\n", usage},
      {"end of input at the prompt", 0, {}, "", usage},
      {"an empty typed code", 0, {}, " \ny\n", usage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host_.err_out.text.clear();
    // Set for each case, as the first one's value would otherwise stop the others at the root
    // check.
    host_.euid = c.euid;
    host_.SetInput(c.input);
    HandlerResult result = Run(c.args);
    EXPECT_EQ(result.code, kExitUsage);
    EXPECT_FALSE(result.err.has_value());
    EXPECT_EQ(host_.err_out.text, c.printed);
    // No code reached the console, so the run ended before the lookup.
    EXPECT_TRUE(host_.console->codes.empty());
  }
}

TEST_F(DeviceApproveTest, TheNodesOwnFilesMustMakeItAnApprover) {
  const std::string not_approver =
      "this server is not an approver server. Designate it in the console > server settings, "
      "then try again: https://console.example/servers/" +
      host_.node.node_id + "\n";
  const std::string not_registered =
      "not registered. Run `quorlet auth login` as root to enroll.\n";
  struct Case {
    std::string name;
    std::function<void(DeviceTestHost&)> setup;
    int code;
    std::string printed;
    std::string error;  // the start of the returned error's text
  };
  // The cases follow the order of the checks: registration, node key, match of the two, replay,
  // fork and approver state. A case has to pass the checks before its own, so it changes just what
  // it is about.
  const std::vector<Case> cases = {
      {"no state file", [](DeviceTestHost& h) { std::filesystem::remove(h.Path("state.json")); },
       kExitRefused, not_registered, ""},
      {"no workspace", [](DeviceTestHost& h) { h.WriteState({.node_id = h.node.node_id}); },
       kExitRefused, not_registered, ""},
      {"an unreadable state file", [](DeviceTestHost& h) { h.WriteFile("state.json", "{"); },
       kExitFailure, "", "parse node state: "},
      {"no node key", [](DeviceTestHost& h) { std::filesystem::remove(h.Path("node.key")); },
       kExitFailure, "", "load node key: "},
      // The key file is the service account's; root reads no more than a key.
      {"a node key grown to 16 GiB",
       [](DeviceTestHost& h) {
         // 16 * 2^30 is 17179869184 bytes. The file grows without its content being written here,
         // and the expected text shows that the read refuses it, before any parsing.
         std::filesystem::resize_file(h.Path("node.key"), uint64_t{16} << 30);
       },
       kExitFailure, "", "load node key: read node key file: read "},
      {"a node key followed by zero bytes",
       [](DeviceTestHost& h) {
         // The key before the zeros is valid; the parser refuses what follows it.
         h.WriteFile("node.key", node::net::MarshalNodeKeys(h.NodeKeys()) + std::string(100, '\0'));
       },
       kExitFailure, "", "load node key: net: invalid node key file: json unmarshal: "},
      {"another node's key",
       [](DeviceTestHost& h) {
         // The workspace is kept, as without it the run would end as not registered before the two
         // IDs are compared.
         h.WriteState({.node_id = TestKey::FromLabel("other").node_id,
                       .workspace = testing::kDeviceTestWorkspace});
       },
       kExitVerifyFailed, "trust record verification failed: node key does not match state\n", ""},
      {"no trust copy",
       [](DeviceTestHost& h) { std::filesystem::remove(h.Path("exec-trust.jsonl")); }, kExitRefused,
       not_approver, ""},
      {"a refused line",
       [](DeviceTestHost& h) { h.WriteFile("exec-trust.jsonl", h.chain.File() + "{\"v\":1}\n"); },
       kExitVerifyFailed, "trust record verification failed: verify trust entry: trust_json\n", ""},
      {"a forked copy",
       [](DeviceTestHost& h) {
         // The second builder knows just the first line, so its entry follows that line as the
         // copy's own second line does. The replay accepts the conflict, and CheckApprover then
         // refuses the forked state.
         trust::testing::ChainBuilder fork{testing::kDeviceTestWorkspace};
         fork.Accept(h.chain.Lines()[0]);
         const std::string conflicting = fork.AddNode(ByDevice(h.root), TestKey::FromLabel("x"));
         h.WriteFile("exec-trust.jsonl", h.chain.File() + conflicting + "\n");
       },
       kExitVerifyFailed, "trust record verification failed: trust_fork\n", ""},
      {"not designated",
       [](DeviceTestHost& h) {
         // A change in the builder reaches the command once WriteTrust has put it in the file.
         h.chain.SetApprover(ByDevice(h.root), h.node, false);
         h.WriteTrust();
       },
       kExitRefused, not_approver, ""},
      {"its key expiring now",
       [](DeviceTestHost& h) {
         // 24 * 180 hours are 180 days from the builder's start, when the node's key expires. The
         // expiry moment itself is refused.
         h.clock.SetWall(trust::testing::kBuilderStart + std::chrono::hours(24 * 180));
       },
       kExitRefused, not_approver, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceTestHost host;
    c.setup(host);
    HandlerResult result = RunDeviceApprove(base::Context(), host.Deps(), {"ABCD-EFGH"});
    EXPECT_EQ(result.code, c.code);
    EXPECT_EQ(host.err_out.text, c.printed);
    EXPECT_EQ(host.out.text, "");
    // A case has either a printed refusal or a returned error, not both.
    ASSERT_EQ(result.err.has_value(), !c.error.empty());
    if (result.err) {
      EXPECT_TRUE(result.err->Text().starts_with(c.error)) << result.err->Text();
    }
    // The client is made after these checks, so none may exist.
    EXPECT_TRUE(host.console->clients.empty());
  }
}

TEST_F(DeviceApproveTest, AMissingKeyStaysFindable) {
  std::filesystem::remove(host_.Path("node.key"));
  HandlerResult result = Run({"ABCD-EFGH"});
  ASSERT_TRUE(result.err.has_value());
  // LoadLocalNode wraps the cause with %w, so it can still be found below the added "load node
  // key: ".
  EXPECT_TRUE(base::Is(*result.err, base::kErrNotExist));
}

TEST_F(DeviceApproveTest, OnlyAPendingRequestForANewDeviceIsShown) {
  const std::string decided = "this request has already been decided: ";
  const std::string expired =
      "the pending request has expired (10 minutes). Start again on the new device.\n";
  struct Case {
    std::string name;
    std::function<void(DeviceTestHost&, console::PendingDevice&)> setup;
    int code;
    std::string printed;
    std::string error;
  };
  // A decided or expired status ends the run before the expiry time and the key are looked at. The
  // unknown status is quoted in the error, so its line end shows there as \n.
  const std::vector<Case> cases = {
      {"approved", [](DeviceTestHost&, console::PendingDevice& p) { p.status = "approved"; },
       kExitRefused, decided + "approved\n", ""},
      {"denied", [](DeviceTestHost&, console::PendingDevice& p) { p.status = "denied"; },
       kExitRefused, decided + "denied\n", ""},
      {"expired status", [](DeviceTestHost&, console::PendingDevice& p) { p.status = "expired"; },
       kExitFailure, expired, ""},
      {"unknown status", [](DeviceTestHost&, console::PendingDevice& p) { p.status = "held\n"; },
       kExitFailure, "", "unknown pending status \"held\\n\""},
      {"expiring now",
       [](DeviceTestHost& h, console::PendingDevice& p) { p.expires_at = h.clock.Now(); },
       kExitFailure, expired, ""},
      {"an ID not of its key",
       [](DeviceTestHost&, console::PendingDevice& p) {
         // The key stays, so the ID derived from it no longer equals the one in the request.
         p.device.id = TestKey::FromLabel("other").device_id;
       },
       kExitVerifyFailed,
       "trust record verification failed: device id does not match its public key\n", ""},
      {"a key that is no key",
       [](DeviceTestHost&, console::PendingDevice& p) { p.device.ed25519 = "AAAA"; },
       kExitVerifyFailed,
       "trust record verification failed: device id does not match its public key\n", ""},
      {"a device once added and revoked",
       [](DeviceTestHost& h, console::PendingDevice&) {
         // Revoking does not take the device out of the snapshot, so its presence alone refuses
         // the request, with the same message as for an approved one.
         h.chain.AddDevice(ByDevice(h.root), h.device);
         h.chain.RevokeDevice(ByDevice(h.root), h.device);
         h.WriteTrust();
       },
       kExitRefused, decided + "approved\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceTestHost host;
    console::PendingDevice pending = host.Pending();
    c.setup(host, pending);
    // Stored after the setup, which changed the copy made above.
    host.console->pending = pending;
    HandlerResult result = RunDeviceApprove(base::Context(), host.Deps(), {"ABCD-EFGH"});
    EXPECT_EQ(result.code, c.code);
    EXPECT_EQ(host.err_out.text, c.printed);
    // Nothing was shown: the checks come before the request is printed, and a code given as an
    // argument needs no prompt.
    EXPECT_EQ(host.out.text, "");
    ASSERT_EQ(result.err.has_value(), !c.error.empty());
    if (result.err) {
      EXPECT_EQ(result.err->Text(), c.error);
    }
    EXPECT_TRUE(host.console->submissions.empty());
  }
}

TEST_F(DeviceApproveTest, ARequestExpiringWhileConfirmingIsNotSent) {
  // The clock moves when the answer is read, after the request has passed its first expiry check
  // and been shown. The second check, made after the confirmation, must catch it.
  host_.SetInputSource([this, input = testing::TextSource("y\n")](std::span<char> buf) mutable {
    host_.clock.Advance(std::chrono::minutes(10));
    return input(buf);
  });
  HandlerResult result = Run({"ABCD-EFGH"});
  EXPECT_EQ(result.code, kExitFailure);
  EXPECT_FALSE(result.err.has_value());
  // The full request on screen shows that the first check had passed.
  EXPECT_EQ(host_.out.text, Shown());
  EXPECT_EQ(host_.err_out.text,
            "the pending request has expired (10 minutes). Start again on the new device.\n");
  ExpectNothingSent();
}

TEST_F(DeviceApproveTest, AnEntryTheOwnCopyRefusesIsNotSent) {
  // The copy's last entry is a minute ahead of the clock: accepted, but an
  // entry made now would go back in time.
  host_.chain.Advance(std::chrono::minutes(1));
  // Carries the builder's time, a minute past host_.clock, which stays where it was.
  host_.chain.AddNode(ByDevice(host_.root), TestKey::FromLabel("later"));
  host_.WriteTrust();
  HandlerResult result = Run({"ABCD-EFGH"});
  EXPECT_EQ(result.code, kExitVerifyFailed);
  EXPECT_FALSE(result.err.has_value());
  // Comes from applying the new entry to the local chain, the step before submission.
  EXPECT_EQ(host_.err_out.text, "trust record verification failed: trust_time\n");
  ExpectNothingSent();
}

TEST_F(DeviceApproveTest, ClonesOfThisServerAreWarnedOf) {
  // Another active node with this node's machine hash.
  const TestKey clone = TestKey::FromLabel("clone");
  auto body = trust::testing::AddNodeBody(clone, host_.chain.Now());
  body["node"]["hostname"] = "twin\x1b[2J";
  // The same machine hash as the host's own node has in the fixture.
  body["node"]["machine_hash"] = "mh_" + host_.node.node_id;
  host_.chain.Append("add_node", body, ByDevice(host_.root));
  host_.WriteTrust();
  ASSERT_EQ(Run({"ABCD-EFGH"}).code, kExitOK);
  const std::string warning =
      "warning: another server has the same machine_hash as this one (it may be a cloned "
      "machine): twin\\x1b[2J (" +
      clone.node_id + ")\n";
  // Also fixes the place of the warning: after the expiry and before the notice of full access.
  EXPECT_NE(host_.out.text.find("  Request expires: 2026-01-02T03:14:05Z\n" + warning +
                                "A device approved by"),
            std::string::npos)
      << host_.out.text;
}

TEST_F(DeviceApproveTest, TheDevicesTextsAreEscapedOnScreenAndSignedAsTheyAre) {
  // Printed raw, the line end would start a second, false fingerprint line and the escape sequence
  // would conceal the text after it. Escaped, the whole name stays on its own line.
  const std::string name = "evil\n  Fingerprint: 0000-0000-0000-0000\x1b[8m";
  const std::string platform = "linux\r\xc2\x9b";
  console::PendingDevice pending = host_.Pending();
  pending.device.name = name;
  pending.device.platform = platform;
  host_.console->pending = pending;
  ASSERT_EQ(Run({"ABCD-EFGH"}).code, kExitOK);

  EXPECT_NE(host_.out.text.find("  Name: evil\\x0a  Fingerprint: 0000-0000-0000-0000\\x1b[8m\n"
                                "  Platform: linux\\x0d\\u009b\n"),
            std::string::npos)
      << host_.out.text;
  EXPECT_NE(host_.out.text.find("approved device evil\\x0a  Fingerprint: "), std::string::npos);
  ASSERT_EQ(host_.console->submissions.size(), 1u);
  const auto entry = nlohmann::json::parse(host_.console->submissions[0].second);
  // The signed name keeps its control characters, so escaping belongs to the display alone.
  EXPECT_EQ(entry["body"]["device"]["name"], name);
  EXPECT_EQ(entry["body"]["device"]["platform"], platform);
}

TEST_F(DeviceApproveTest, ConsoleFailuresOfBothCalls) {
  struct Case {
    std::string name;
    std::optional<base::Error> lookup;
    std::optional<base::Error> submit;
    int code;
    std::string printed;
    bool returned;
  };
  // A case makes one of the two calls fail. The cancelled lookup is also wrapped as unreachable
  // and must still give the cancel code.
  const std::vector<Case> cases = {
      {"lookup unreachable", console::WrapNetworkError(base::Error("connection refused")),
       std::nullopt, kExitUnreachable,
       "a connection to the central server is required. Device approval needs the pending "
       "request from central and cannot be done offline.\n",
       false},
      {"lookup cancelled", console::WrapNetworkError(base::kCanceled), std::nullopt, kExitCancelled,
       "", true},
      {"submission rejected", std::nullopt, console::TrustRejectedError{"trust_approver"}.Err(),
       kExitVerifyFailed, "central rejected the approval entry: trust_approver\n", false},
      {"submission failed otherwise", std::nullopt, base::Error("server said 500"), kExitFailure,
       "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceTestHost host;
    if (c.lookup) host.console->pending = base::Fail(*c.lookup);
    if (c.submit) host.console->submitted = base::Fail(*c.submit);
    HandlerResult result = RunDeviceApprove(base::Context(), host.Deps(), {"ABCD-EFGH"});
    EXPECT_EQ(result.code, c.code);
    EXPECT_EQ(host.err_out.text, c.printed);
    EXPECT_EQ(result.err.has_value(), c.returned);
    // A submission is recorded even when the console answers it with an error; a failed lookup
    // leaves none.
    EXPECT_EQ(host.console->submissions.size(), c.submit ? 1u : 0u);
  }
}

// The real client against a fake console: one lookup, one signed
// submission carrying the entry as it was built.
TEST_F(DeviceApproveTest, TalksToTheConsoleThroughTheNodeSignedClient) {
  const console::PendingDevice pending = host_.Pending();
  const std::string answer = nlohmann::json{{"pending_id", "p_1"},
                                            {"pair_code", "ABCD-EFGH"},
                                            {"status", "pending"},
                                            {"expires_at", "2026-01-02T03:14:05Z"},
                                            {"device",
                                             {{"id", pending.device.id},
                                              {"ed25519", pending.device.ed25519},
                                              {"name", "laptop"},
                                              {"platform", "linux"},
                                              {"added_at", "2026-01-02T03:00:00Z"}}}}
                                 .dump();
  // The method alone tells the two calls apart: GET gets the pending request, anything else the
  // created answer.
  auto server = console::testing::StartConsole([&](const auto& req) {
    return req.method == "GET" ? console::testing::Answer("200 OK", answer)
                               : console::testing::Answer("201 Created", "");
  });
  ASSERT_NE(server, nullptr);
  DeviceDeps deps = host_.Deps();
  // Just the client is replaced; files and input stay the fixture's, and the client reads the
  // fixture's clock too.
  deps.new_client = [&](const node::net::NodeKeys& keys) {
    return std::make_unique<console::NodeAuthClient>(
        console::NewCentralClient(console::testing::ClosedConsoleURL(), server->URL("")), keys,
        [this] { return host_.clock.Now(); });
  };
  // The lower-case code must appear in upper case in the lookup's target. The confirmation comes
  // from the input the host starts with.
  HandlerResult result = RunDeviceApprove(base::Context(), deps, {"abcd-efgh"});
  ASSERT_EQ(result.code, kExitOK) << (result.err ? result.err->Text() : host_.err_out.text);

  const auto requests = server->Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/devices/pending/ABCD-EFGH");
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].target,
            std::string("/workspaces/") + testing::kDeviceTestWorkspace + "/trust");
  for (const auto& req : requests) EXPECT_EQ(req.Find("node_id"), host_.node.node_id);
  const auto body = nlohmann::json::parse(requests[1].body);
  // The entry is a JSON value inside the body, so it is dumped to text before the replay.
  const trust::State after = AppliedToCopy(body["entry"].dump());
  EXPECT_TRUE(after.devices.contains(pending.device.id));
}

}  // namespace
}  // namespace quorlet::cmd
