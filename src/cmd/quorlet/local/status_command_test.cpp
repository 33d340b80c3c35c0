/*
 * Checks the status command end to end by writing state and settings files, fixing the clock at
 * kNow and reading the printed lines. Most tests start from BaseState, change the few members they
 * are about, and pick out one line with Line(). FormatKeyExpiry is also called directly, for times
 * at the edges of its ranges. The last test switches the language first and expects the report to
 * follow.
 */
#include "cmd/quorlet/local/status_command.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>

#include "base/time.h"
#include "cmd/quorlet/testing/command_harness.h"
#include "node/net/state.h"
#include "node/platform/testing/files.h"
#include "node/update/version_compare.h"
#include "version/version.h"

namespace quorlet::cmd {
namespace {

// The reference moment for the expected ages and expiries below; moving it would shift the
// restriction, warning and expired cases.
const base::WallTime kNow = *base::ParseRFC3339("2026-03-01T12:00:00Z");

std::string Release() { return std::string(version::ReleaseVersion()); }

// A fixture state in which every line has a value.
constexpr char kFullState[] = R"({
  "node_id": "n_aaaaaaaaaaaaaaaaaaaaaaaaaa",
  "ws": "ws_main",
  "central_addrs": ["relay.example:443"],
  "last_sync": "2026-03-01T13:59:30+02:00",
  "connected": true,
  "connection_known": true,
  "clock_skew_ms": -42,
  "clock_skew_known": true,
  "latest_version": "v999.0.0",
  "trust_seq": 7,
  "trust_head": "hEaD"
})";

class StatusTest : public ::testing::Test {
 protected:
  void SetUp() override { cli_.Clock().SetWall(kNow); }
  void WriteState(nlohmann::json state) { cli_.WriteFile(cli_.Env().paths.state, state.dump()); }
  // The smallest state these tests treat as registered: the node ID is what counts, and members
  // left out make their lines show unknown or no.
  nlohmann::json BaseState() {
    return {
        {"node_id", "n_aaaaaaaaaaaaaaaaaaaaaaaaaa"}, {"ws", "ws_main"}, {"central_addrs", nullptr}};
  }
  HandlerResult Run(std::vector<std::string> args = {"status"}) {
    return cli_.Run(std::move(args));
  }
  // The line of the output that begins with `prefix`.
  std::string Line(const std::string& prefix) {
    // Reads the output of the latest run, so it has to be called before the next one.
    std::istringstream in(cli_.Out());
    for (std::string line; std::getline(in, line);) {
      // rfind with position 0 can match only at the start of the line, so a prefix occurring later
      // in a line is not taken.
      if (line.rfind(prefix, 0) == 0) return line;
    }
    // Returned in place of an empty string so that a failed comparison names the line that was
    // missing.
    return "(no line " + prefix + ")";
  }

  testing::CommandHarness cli_;
};

TEST_F(StatusTest, EveryLineOfARegisteredNode) {
  cli_.WriteFile(cli_.Env().paths.state, kFullState);
  cli_.WriteFile(cli_.Env().paths.settings,
                 R"({"default_user":"root","key_expires_at":"2026-06-01T00:00:00Z"})");
  // The stored last sync of 13:59:30+02:00 is 11:59:30Z, thirty seconds before kNow. It is
  // therefore printed in UTC and the node is not restricted.
  HandlerResult result = Run();
  EXPECT_EQ(result.code, kExitOK);
  EXPECT_FALSE(result.err.has_value());
  // Compares the whole output, so a line added, dropped or moved in PrintStatus has to be changed
  // here too.
  EXPECT_EQ(cli_.Out(),
            "Registration: registered\n"
            "Workspace: ws_main\n"
            "Central connection (last known): connected\n"
            "Last sync: 2026-03-01T11:59:30Z\n"
            "Restricted: no\n"
            "Fork detected: no\n"
            "Trust head: hEaD (seq 7)\n"
            "Clock difference: -42 ms\n"
            "Version: " +
                Release() +
                "\n"
                "Latest version: v999.0.0 (update available)\n"
                "Node key expires: 2026-06-01T00:00:00Z\n");
}

// The release listing behind "latest_version" is unsigned and the file is
// the service account's: no text of it reaches the terminal raw.
TEST_F(StatusTest, StateTextsAreShownEscaped) {
  nlohmann::json state = BaseState();
  state["ws"] = "w\u001b[2K\rFAKE";
  // U+009B is a single character that terminals may take as the start of a control sequence, so
  // escaping only U+001B would not be enough.
  state["trust_head"] = "h\u009b31m";
  state["trust_seq"] = 3;
  // The second value has nothing odd but a trailing newline, which must come out as \x0a and not
  // break the line in two.
  for (const auto& [latest, line] :
       {std::pair{"v9\u001b[2J\u001b[31mPWNED", "v9\\x1b[2J\\x1b[31mPWNED (update available)"},
        std::pair{"v999.0.0\n", "v999.0.0\\x0a (update available)"}}) {
    state["latest_version"] = latest;
    WriteState(state);
    ASSERT_EQ(Run().code, kExitOK);
    EXPECT_EQ(Line("Workspace"), "Workspace: w\\x1b[2K\\x0dFAKE");
    EXPECT_EQ(Line("Trust head"), "Trust head: h\\u009b31m (seq 3)");
    EXPECT_EQ(Line("Latest version"), std::string("Latest version: ") + line);
  }
}

TEST_F(StatusTest, UnsetValuesShowAsUnknown) {
  nlohmann::json state = BaseState();
  // Present but empty, which must read the same as the members that are absent altogether.
  state["ws"] = "";
  WriteState(state);
  HandlerResult result = Run();
  EXPECT_EQ(result.code, kExitOK);
  // With no last sync to go by the node counts as restricted, so that line says yes while the
  // values around it are unknown.
  EXPECT_EQ(cli_.Out(),
            "Registration: registered\n"
            "Workspace: unknown\n"
            "Central connection (last known): unknown\n"
            "Last sync: unknown\n"
            "Restricted: yes\n"
            "Fork detected: no\n"
            "Trust head: unknown\n"
            "Clock difference: unknown\n"
            "Version: " +
                Release() +
                "\n"
                "Latest version: unknown\n"
                "Node key expires: unknown\n");
}

TEST_F(StatusTest, NotRegistered) {
  // No state file, or one without a node ID.
  HandlerResult result = Run();
  EXPECT_EQ(result.code, kExitOK);
  EXPECT_EQ(cli_.Out(), "Registration: not registered\n");

  // An empty ID, an empty object and a JSON null are all readable states without a node ID, so
  // they count as unregistered and not as errors.
  for (const char* content : {R"({"node_id":"","ws":"ws_main"})", "{}", "null"}) {
    cli_.WriteFile(cli_.Env().paths.state, content);
    result = Run();
    EXPECT_EQ(result.code, kExitOK) << content;
    EXPECT_EQ(cli_.Out(), "Registration: not registered\n") << content;
  }
}

TEST_F(StatusTest, UnreadableOrBrokenState) {
  // An empty file is broken, whereas a missing one means unregistered. The others are cut-off
  // JSON, an array, a node ID of the wrong type and text after a complete object.
  for (const char* content : {"", "{", "[]", R"({"node_id": 5})", R"({"ws":"a"} x)"}) {
    cli_.WriteFile(cli_.Env().paths.state, content);
    HandlerResult result = Run();
    EXPECT_EQ(result.code, kExitFailure) << content;
    ASSERT_TRUE(result.err.has_value());
    EXPECT_EQ(result.err->Text(), "Could not read local node status.\n");
    EXPECT_EQ(cli_.Out(), "");
  }
  // What the service account may leave in the file's place is unreadable,
  // at once; a link is not followed to the registered node it points at.
  const std::string root_file = cli_.Join("root-only");
  // Holds a complete registered state, so following a link to it would print a full report and
  // fail the checks below.
  cli_.WriteFile(root_file, kFullState);
  for (node::platform::testing::Planted kind : node::platform::testing::kPlantedKinds) {
    SCOPED_TRACE(node::platform::testing::PlantedName(kind));
    // Puts an object of this kind at the state path; the size limit is passed along because
    // RunStatus reads with the same one.
    node::platform::testing::Plant(cli_.Env().paths.state, kind, root_file,
                                   node::net::kMaxStateFileBytes);
    HandlerResult result = Run();
    EXPECT_EQ(result.code, kExitFailure);
    ASSERT_TRUE(result.err.has_value());
    EXPECT_EQ(result.err->Text(), "Could not read local node status.\n");
    EXPECT_EQ(cli_.Out(), "");
  }
}

TEST_F(StatusTest, CentralConnection) {
  struct Case {
    bool known;
    bool connected;
    const char* want;
  } cases[] = {
      {true, true, "connected"},
      {true, false, "offline"},
      {false, true, "unknown"},
      {false, false, "unknown"},
  };
  // The third case, connected but not known, is the one that shows connection_known takes
  // precedence over connected.
  for (const auto& c : cases) {
    nlohmann::json state = BaseState();
    state["connection_known"] = c.known;
    state["connected"] = c.connected;
    WriteState(state);
    ASSERT_EQ(Run().code, kExitOK);
    EXPECT_EQ(Line("Central"), std::string("Central connection (last known): ") + c.want);
  }
}

// Pins both ends of the allowed age. 11:50:00 is 600 s before kNow and still unrestricted, while
// 11:49:59 is 601 s and restricted. A sync even one second ahead of the clock restricts as well,
// and so does a text that is no time. The fraction in 11:55:00.9 is cut off for display, not
// rounded.
TEST_F(StatusTest, RestrictedFollowsTheLastSync) {
  struct Case {
    std::string last_sync;
    const char* sync_line;
    const char* restricted;
  } cases[] = {
      {"2026-03-01T11:50:00Z", "2026-03-01T11:50:00Z", "no"},   // exactly 600 s
      {"2026-03-01T11:49:59Z", "2026-03-01T11:49:59Z", "yes"},  // 601 s
      {"2026-03-01T12:00:00Z", "2026-03-01T12:00:00Z", "no"},
      {"2026-03-01T12:00:01Z", "2026-03-01T12:00:01Z", "yes"},  // in the future
      {"2026-03-01T11:55:00.9Z", "2026-03-01T11:55:00Z", "no"},
      {"yesterday", "unknown", "yes"},
      {"", "unknown", "yes"},
  };
  for (const auto& c : cases) {
    nlohmann::json state = BaseState();
    state["last_sync"] = c.last_sync;
    WriteState(state);
    ASSERT_EQ(Run().code, kExitOK);
    EXPECT_EQ(Line("Last sync"), std::string("Last sync: ") + c.sync_line) << c.last_sync;
    EXPECT_EQ(Line("Restricted"), std::string("Restricted: ") + c.restricted) << c.last_sync;
  }
}

TEST_F(StatusTest, LatestVersionShowsAnUpdateUnlessItIsTheRunningOne) {
  // Newer by the release order, older, another pre-release suffix, and
  // equal in order but not in text.
  const std::string older = Release() + ".0-a";
  // These assertions check the fixtures and not the command: they stop the test if a change of
  // release version means a built string no longer stands for its case.
  ASSERT_LT(node::update::CompareVersion(older, Release()), 0);
  // Cuts off any suffix. For a release v1.2.3-beta the core is v1.2.3 and the other suffix becomes
  // -rc; for a plain v1.2.3 it becomes -beta, so the result always differs from the running text.
  const std::string core = Release().substr(0, Release().find_first_of("-+"));
  const std::string suffix = core + (Release().ends_with("-beta") ? "-rc" : "-beta");
  ASSERT_NE(suffix, Release());
  // Not newer than the running release, so the update mark expected for it cannot come from the
  // release order.
  ASSERT_LE(node::update::CompareVersion(suffix, Release()), 0);
  // Dropping the first character changes the text but not the order, as the next assertion
  // confirms.
  const std::string same_order = Release().substr(1);
  ASSERT_EQ(node::update::CompareVersion(same_order, Release()), 0);
  struct Case {
    std::string latest;
    std::string want;
  } cases[] = {
      {"v999.0.0", "v999.0.0 (update available)"},
      {Release(), Release()},
      {older, older + " (update available)"},
      {suffix, suffix + " (update available)"},
      {same_order, same_order + " (update available)"},
  };
  for (const auto& c : cases) {
    nlohmann::json state = BaseState();
    state["latest_version"] = c.latest;
    WriteState(state);
    ASSERT_EQ(Run().code, kExitOK);
    EXPECT_EQ(Line("Latest version"), "Latest version: " + c.want) << c.latest;
  }
}

// Runs the combinations of settings file, state copy and key_expired flag. Warning and notice are
// separate matters: a key about to expire is marked in its line but brings no notice, while an
// expired or flagged one does, even when its expiry is disabled or unknown.
TEST_F(StatusTest, KeyExpiry) {
  struct Case {
    const char* name;
    std::optional<std::string> settings;  // none: no settings file
    std::string state_expiry;
    bool key_expired;
    std::string want;
    bool notice;
  } cases[] = {
      {"beyond the window", R"({"key_expires_at":"2026-03-15T12:00:01Z"})", "", false,
       "2026-03-15T12:00:01Z", false},
      {"exactly 14 days", R"({"key_expires_at":"2026-03-15T12:00:00Z"})", "", false,
       "2026-03-15T12:00:00Z (warning: expiring soon)", false},
      {"expires now", R"({"key_expires_at":"2026-03-01T12:00:00Z"})", "", false,
       "2026-03-01T12:00:00Z (expired)", true},
      {"offset expiry in the past", R"({"key_expires_at":"2026-03-01T13:00:00+02:00"})", "", false,
       "2026-03-01T11:00:00Z (expired)", true},
      {"disabled", R"({"key_expires_at":null})", "2026-04-01T00:00:00Z", false, "disabled", false},
      {"disabled and flagged", R"({"key_expires_at":null})", "", true, "disabled", true},
      {"flagged, 20 days ahead", R"({"key_expires_at":"2026-03-21T12:00:00Z"})", "", true,
       "2026-03-21T12:00:00Z (expired)", true},
      {"flagged, 3 days ahead", R"({"key_expires_at":"2026-03-04T12:00:00Z"})", "", true,
       "2026-03-04T12:00:00Z (warning: expiring soon) (expired)", true},
      {"flagged, unknown", R"({"key_expires_at":5})", "", true, "unknown (expired)", true},
      {"settings win over the state", R"({"key_expires_at":"2026-09-01T00:00:00Z"})",
       "2026-03-02T00:00:00Z", false, "2026-09-01T00:00:00Z", false},
      {"member missing", R"({"default_user":"root"})", "2026-09-01T00:00:00Z", false, "unknown",
       false},
      {"member of another type", R"({"key_expires_at":true})", "", false, "unknown", false},
      {"settings not JSON", "not json", "2026-09-01T00:00:00Z", false, "unknown", false},
      {"settings not an object", "[]", "", false, "unknown", false},
      {"unparseable expiry", R"({"key_expires_at":"soon"})", "", false, "unknown", false},
      {"no settings: state expiry", std::nullopt, "2026-03-10T00:00:00Z", false,
       "2026-03-10T00:00:00Z (warning: expiring soon)", false},
      {"no settings, no state expiry", std::nullopt, "", false, "unknown", false},
  };
  for (const auto& c : cases) {
    // Clears the file of the case before; otherwise the cases without settings would read it and
    // never reach the state's copy. Removing a file that does not exist is no error.
    std::filesystem::remove(cli_.Env().paths.settings);
    if (c.settings) cli_.WriteFile(cli_.Env().paths.settings, *c.settings);
    nlohmann::json state = BaseState();
    // An empty state_expiry leaves the member out, so that case tests an absent value.
    if (!c.state_expiry.empty()) state["key_expires_at"] = c.state_expiry;
    if (c.key_expired) state["key_expired"] = true;
    WriteState(state);
    ASSERT_EQ(Run().code, kExitOK) << c.name;
    EXPECT_EQ(Line("Node key"), "Node key expires: " + c.want) << c.name;
    // Compared with c.notice in both directions, so a notice that appears without cause fails as
    // well.
    EXPECT_EQ(cli_.Out().find("Notice: Run sudo quorlet auth login again\n") != std::string::npos,
              c.notice)
        << c.name;
  }
}

TEST_F(StatusTest, UnreadableSettingsFallBackToTheState) {
  // A settings file that cannot be read (here: a directory in its place).
  std::filesystem::create_directories(cli_.Env().paths.settings);
  nlohmann::json state = BaseState();
  // A month before kNow and with no key_expired flag, so both the mark and the notice must come
  // from the date alone.
  state["key_expires_at"] = "2026-02-01T00:00:00Z";
  WriteState(state);
  ASSERT_EQ(Run().code, kExitOK);
  EXPECT_EQ(Line("Node key"), "Node key expires: 2026-02-01T00:00:00Z (expired)");
  // The notice is the last line.
  EXPECT_TRUE(cli_.Out().ends_with("(expired)\nNotice: Run sudo quorlet auth login again\n"));
}

TEST_F(StatusTest, FormatKeyExpiryReportsExpired) {
  // FormatKeyExpiry is called without a command run here, so the test itself sets the catalog that
  // the expected English texts come from. The assertion guards the dereference on the next line.
  ASSERT_TRUE(i18n::Load("en").has_value());
  cli_.Env().catalog = *i18n::Load("en");
  // Fractions count in the comparison but not in the text: 12:00:00.5 is still ahead of kNow
  // although it prints as 12:00:00Z, and one millisecond past 14 days is enough to drop the
  // warning. The years 0001, 2300 and 9999 exercise the whole-second path. A date without a time,
  // or a second of 60, is unknown.
  struct Case {
    const char* expiry;
    const char* text;
    bool expired;
  } cases[] = {
      {"2026-03-01T12:00:00.5Z", "2026-03-01T12:00:00Z (warning: expiring soon)", false},
      {"2026-03-01T11:59:59.999Z", "2026-03-01T11:59:59Z (expired)", true},
      {"2026-03-15T12:00:00.001Z", "2026-03-15T12:00:00Z", false},
      {"2026-03-01", "unknown", false},
      {"9999-12-31T23:59:59Z", "9999-12-31T23:59:59Z", false},
      {"2300-01-01T00:00:00Z", "2300-01-01T00:00:00Z", false},
      {"0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z (expired)", true},
      {"9999-12-31T23:59:60Z", "unknown", false},
  };
  for (const auto& c : cases) {
    KeyExpiry got = FormatKeyExpiry(cli_.Env(), c.expiry, kNow);
    EXPECT_EQ(got.text, c.text) << c.expiry;
    EXPECT_EQ(got.expired, c.expired) << c.expiry;
  }
}

TEST_F(StatusTest, UsageAndWriteFailure) {
  // status takes neither arguments nor flags, so both forms end in the usage text.
  for (const char* arg : {"x", "--json"}) {
    HandlerResult result = Run({"status", arg});
    EXPECT_EQ(result.code, kExitUsage);
    ASSERT_TRUE(result.err.has_value());
    EXPECT_EQ(result.err->Text(), "Usage: quorlet status\n");
  }
  // The state is complete, so the command gets as far as printing and the failure below is the
  // writer's.
  cli_.WriteFile(cli_.Env().paths.state, kFullState);
  testing::FailingWriter broken;
  cli_.Env().out = &broken;
  HandlerResult result = Run();
  EXPECT_EQ(result.code, kExitFailure);
  ASSERT_TRUE(result.err.has_value());
  EXPECT_EQ(result.err->Text(), "Could not write command output.\n");
}

TEST_F(StatusTest, LangKoThenStatusInKorean) {
  cli_.WriteFile(cli_.Env().paths.state, kFullState);
  HandlerResult lang = Run({"lang", "ko"});
  ASSERT_EQ(lang.code, kExitOK);
  // The confirmation is already Korean because RunLang replaces the catalog before it prints.
  EXPECT_EQ(cli_.Out(), "CLI 언어를 ko(으)로 설정했습니다.\n");
  HandlerResult result = Run();
  EXPECT_EQ(result.code, kExitOK);
  EXPECT_TRUE(cli_.Out().starts_with("등록: 등록됨\n워크스페이스: ws_main\n")) << cli_.Out();
  EXPECT_NE(cli_.Out().find("제한 모드: 아니요\n포크 감지: 아니요\n"), std::string::npos)
      << cli_.Out();
  // Looks for the English label to make sure that the report did not mix the two languages.
  EXPECT_EQ(cli_.Out().find("Registration"), std::string::npos);
}

}  // namespace
}  // namespace quorlet::cmd
