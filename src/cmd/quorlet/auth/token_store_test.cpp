/*
 * Tests the file store, the keyring store laid over it, the runner of the secret tool and the
 * choice of the default path. The file tests work on real files in temporary directories and look
 * at content, mode and error text. The keyring tests script the tool with FakeSecretTool, while
 * SystemSecretToolTest starts real processes from small shell scripts. A different owner is
 * imitated by giving the store a user ID one above the test's own, which needs no special rights.
 */
#include "cmd/quorlet/auth/token_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/testing/temp_dir.h"
#include "cmd/quorlet/auth/keyring_store.h"
#include "cmd/quorlet/auth/token_path.h"
#include "cmd/quorlet/testing/command_harness.h"

namespace quorlet::cmd {
namespace {

using base::testing::TempDir;
using testing::CommandHarness;

// lstat reports on the path itself, so a link left there would show its own mode and not its
// target's. The mask drops the file type bits, so the result compares directly with values such as
// 0600.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(FileTokenStoreTest, KeepsTheTrimmedTokenInAPrivateFile) {
  TempDir dir;
  // Neither a nor a/b exists yet, so Set has to create both levels.
  const std::string path = dir.Join("a/b/token");
  FileTokenStore store(path);
  ASSERT_TRUE(store.Set("  tok-1 \n").has_value());
  EXPECT_EQ(CommandHarness::ReadFile(path), "tok-1\n");
  EXPECT_EQ(ModeOf(path), 0600u);
  EXPECT_EQ(ModeOf(dir.Join("a/b")), 0700u);
  auto got = store.Get();
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(*got, "tok-1");

  // A file that was there before is narrowed.
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  ASSERT_TRUE(store.Set("tok-2").has_value());
  // The mode is that of the new file which took over the path, so the old 0644 does not carry
  // over.
  EXPECT_EQ(ModeOf(path), 0600u);
  EXPECT_EQ(*store.Get(), "tok-2");

  ASSERT_TRUE(store.Delete().has_value());
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_TRUE(store.Delete().has_value()) << "a missing file is no error";
}

TEST(FileTokenStoreTest, WhatGetMakesOfTheFile) {
  struct Case {
    std::string content;
    std::string want;  // empty: no token
  };
  // The first case has white space of several kinds at both ends. The other two, blank and zero
  // bytes long, must look the same to the caller.
  const std::vector<Case> cases = {
      {" \n\ttok\r\n \n", "tok"},
      {"   \n\n", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    TempDir dir;
    CommandHarness::WriteFile(dir.Join("token"), c.content);
    auto got = FileTokenStore(dir.Join("token")).Get();
    if (c.want.empty()) {
      ASSERT_FALSE(got.has_value());
      EXPECT_TRUE(base::Is(got.error(), ErrNoToken)) << got.error().Text();
    } else {
      ASSERT_TRUE(got.has_value()) << got.error().Text();
      EXPECT_EQ(*got, c.want);
    }
  }
  TempDir dir;
  // Here the directory is missing too. The error is the bare ErrNoToken, without the "read token
  // file" prefix that other failures get.
  auto missing = FileTokenStore(dir.Join("none/token")).Get();
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Text(), "token store: no token stored");
}

TEST(FileTokenStoreTest, OtherFailuresAreNamed) {
  TempDir dir;
  // A directory where the file should be: neither readable nor removable.
  const std::string path = dir.Join("token");
  // The test relies on WriteFile creating missing parents, which makes `token` a directory with an
  // entry in it.
  CommandHarness::WriteFile(path + "/inside", "x");
  FileTokenStore store(path);
  auto got = store.Get();
  ASSERT_FALSE(got.has_value());
  // A caller that takes ErrNoToken as "not logged in" must not be told so when the file could not
  // be read.
  EXPECT_FALSE(base::Is(got.error(), ErrNoToken));
  EXPECT_TRUE(got.error().Text().starts_with("read token file: ")) << got.error().Text();
  auto deleted = store.Delete();
  ASSERT_FALSE(deleted.has_value());
  EXPECT_TRUE(deleted.error().Text().starts_with("delete token file: ")) << deleted.error().Text();
  // The parent of this path is the regular file `inside`, so Set already fails at making the
  // directory and never comes to write.
  auto set = FileTokenStore(dir.Join("token/inside/token")).Set("t");
  ASSERT_FALSE(set.has_value());
  EXPECT_TRUE(set.error().Text().starts_with("create token dir: ")) << set.error().Text();
}

TEST(FileTokenStoreTest, ALinkAtThePathIsReplacedNotFollowed) {
  TempDir dir;
  const std::string victim = dir.Join("victim");
  CommandHarness::WriteFile(victim, "keep");
  std::filesystem::create_symlink(victim, dir.Join("token"));
  // The shared round passes only because the TempDir itself has mode 0700 and belongs to the
  // test's user: WriteShared checks the direct parent of the token.
  for (bool shared : {false, true}) {
    ASSERT_TRUE(FileTokenStore(dir.Join("token"), shared).Set("tok").has_value());
    EXPECT_EQ(CommandHarness::ReadFile(victim), "keep");
    EXPECT_TRUE(
        std::filesystem::is_regular_file(std::filesystem::symlink_status(dir.Join("token"))));
    // Puts the link back, so that the next round starts from the same state.
    std::filesystem::remove(dir.Join("token"));
    std::filesystem::create_symlink(victim, dir.Join("token"));
  }
}

TEST(FileTokenStoreTest, SharedDirectoryIsCreatedPrivate) {
  TempDir dir;
  const std::string path = dir.Join(".quorlet/token");
  // `.quorlet` does not exist before Set, so the directory made there must itself meet the exact
  // mode that WriteShared then demands.
  FileTokenStore store(path, true);
  ASSERT_TRUE(store.Set("tok").has_value());
  EXPECT_EQ(ModeOf(dir.Join(".quorlet")), 0700u);
  EXPECT_EQ(ModeOf(path), 0600u);
  auto got = store.Get();
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(*got, "tok");
}

TEST(FileTokenStoreTest, SharedDirectoryAttacksAreRefused) {
  const uid_t me = ::geteuid();
  struct Case {
    std::string name;
    // Prepares dir/.quorlet before the store writes there.
    std::function<void(const TempDir&)> plant;
    // The owner the store is told to require. With me + 1, the directory the test has just made
    // counts as somebody else's.
    uid_t owner;
  };
  const std::vector<Case> cases = {
      {"open directory",
       [](const TempDir& d) {
         ASSERT_EQ(::mkdir(d.Join(".quorlet").c_str(), 0777), 0);
         // mkdir's mode is reduced by the umask, for instance to 0755 under 022, so chmod sets the
         // full 0777.
         ASSERT_EQ(::chmod(d.Join(".quorlet").c_str(), 0777), 0);
       },
       me},
      {"group-readable directory",
       [](const TempDir& d) { ASSERT_EQ(::mkdir(d.Join(".quorlet").c_str(), 0750), 0); }, me},
      {"directory of another user",
       [](const TempDir& d) { ASSERT_EQ(::mkdir(d.Join(".quorlet").c_str(), 0700), 0); }, me + 1},
      {"link to a directory",
       [](const TempDir& d) {
         // The target has the right mode and owner, which leaves the link as the only ground for
         // refusal.
         ASSERT_EQ(::mkdir(d.Join("elsewhere").c_str(), 0700), 0);
         std::filesystem::create_symlink(d.Join("elsewhere"), d.Join(".quorlet"));
       },
       me},
  };
  for (const auto& c : cases) {
    TempDir dir;
    // A failing ASSERT in `plant` returns from that function alone, and the loop goes on to the
    // checks below.
    c.plant(dir);
    auto set = FileTokenStore(dir.Join(".quorlet/token"), true, c.owner).Set("tok");
    ASSERT_FALSE(set.has_value()) << c.name;
    EXPECT_TRUE(set.error().Text().starts_with("create token dir: ")) << set.error().Text();
    // An error alone is not enough: nothing may have been written, neither under the refused
    // directory nor, in the last case, at the link's target.
    EXPECT_FALSE(std::filesystem::exists(dir.Join(".quorlet/token"))) << c.name;
    EXPECT_FALSE(std::filesystem::exists(dir.Join("elsewhere/token"))) << c.name;
  }
}

TEST(FileTokenStoreTest, SharedReadRefusesLinksAndStrangersFiles) {
  TempDir dir;
  ASSERT_EQ(::mkdir(dir.Join(".quorlet").c_str(), 0700), 0);
  const std::string path = dir.Join(".quorlet/token");
  CommandHarness::WriteFile(dir.Join("planted"), "attacker-token\n");
  // The target is a readable file of the test's own user, so only the link stands in the way of
  // reading it.
  std::filesystem::create_symlink(dir.Join("planted"), path);
  auto linked = FileTokenStore(path, true).Get();
  ASSERT_FALSE(linked.has_value());
  EXPECT_TRUE(linked.error().Text().starts_with("read token file: ")) << linked.error().Text();

  std::filesystem::remove(path);
  CommandHarness::WriteFile(path, "attacker-token\n");
  // The link is gone and a plain file lies at the path, so the required owner is the one condition
  // not met. The last line of the test reads the same file with the real owner.
  auto foreign = FileTokenStore(path, true, ::geteuid() + 1).Get();
  ASSERT_FALSE(foreign.has_value());
  EXPECT_TRUE(foreign.error().Text().starts_with("read token file: ")) << foreign.error().Text();
  EXPECT_EQ(*FileTokenStore(path, true).Get(), "attacker-token") << "the owner's own file reads";
}

// A scripted secret-tool: each call recorded, answers by its first word.
struct FakeSecretTool {
  struct Call {
    std::vector<std::string> args;
    std::optional<std::string> input;
  };
  // Looked up by the first argument, such as "store" or "lookup". A word with no entry answers as
  // a program that is not there.
  std::map<std::string, base::Result<std::string>> answers;
  std::vector<Call> calls;

  // The returned function points back to this object, which must therefore outlive the store that
  // holds it.
  SecretTool Tool() {
    return [this](const std::vector<std::string>& args,
                  std::optional<std::string_view> input) -> base::Result<std::string> {
      // The call is recorded before the answer is looked up, so failing calls count too. The input
      // is copied, since the view need not last beyond the call, and no input stays distinct from
      // an empty one.
      calls.push_back({args, input ? std::optional<std::string>(*input) : std::nullopt});
      auto found = answers.find(args.front());
      if (found == answers.end()) return base::Fail(base::Error("exec: not found"));
      return found->second;
    };
  }
};

TEST(OSKeyringStoreTest, StoresThroughTheToolAndRemovesAnOlderFile) {
  TempDir dir;
  const std::string path = dir.Join("token");
  CommandHarness::WriteFile(path, "older\n");
  FakeSecretTool tool;
  tool.answers.emplace("store", "");
  // The blank and the line end around the answer show that Get trims what the tool prints.
  tool.answers.emplace("lookup", " kept\n");
  OSKeyringStore store(FileTokenStore(path), tool.Tool());
  ASSERT_TRUE(store.Set(" tok ").has_value());
  ASSERT_EQ(tool.calls.size(), 1u);
  EXPECT_EQ(tool.calls[0].args, (std::vector<std::string>{"store", "--label=quorlet", "service",
                                                          "quorlet", "account", "quorlet"}));
  EXPECT_EQ(tool.calls[0].input, " tok ") << "the token as it came, no line end";
  // Once the tool has the token the older file has to go, or a later fallback would bring back the
  // outdated one.
  EXPECT_FALSE(std::filesystem::exists(path));
  auto got = store.Get();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, "kept");
  EXPECT_EQ(tool.calls[1].args,
            (std::vector<std::string>{"lookup", "service", "quorlet", "account", "quorlet"}));
  EXPECT_EQ(tool.calls[1].input, std::nullopt);
}

TEST(OSKeyringStoreTest, FallsBackToTheFile) {
  struct Case {
    std::string name;
    std::map<std::string, base::Result<std::string>> answers;
  };
  const base::Result<std::string> failed = base::Fail(base::Error("exit status 1"));
  // With no answers every call fails as if the program were absent. In the last case the lookup
  // succeeds but is blank, which must count as no token and lead on to the file. There the clear
  // succeeds too, and the file must still be deleted.
  const std::vector<Case> cases = {
      {"no program", {}},
      {"failing runs", {{"store", failed}, {"lookup", failed}, {"clear", failed}}},
      {"empty lookup", {{"store", failed}, {"lookup", " \n"}, {"clear", ""}}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const std::string path = dir.Join("cfg/token");
    FakeSecretTool tool;
    tool.answers = c.answers;
    OSKeyringStore store(FileTokenStore(path), tool.Tool());
    ASSERT_TRUE(store.Set("tok").has_value()) << c.name;
    EXPECT_EQ(CommandHarness::ReadFile(path), "tok\n") << c.name;
    auto got = store.Get();
    ASSERT_TRUE(got.has_value()) << c.name;
    EXPECT_EQ(*got, "tok") << c.name;
    ASSERT_TRUE(store.Delete().has_value()) << c.name;
    EXPECT_FALSE(std::filesystem::exists(path)) << c.name;
    // This is checked before the next Get, which adds a lookup as the last call.
    EXPECT_EQ(tool.calls.back().args.front(), "clear") << c.name;
    // After Delete neither place has a token, so the fallback ends in ErrNoToken and not in the
    // tool's own error.
    auto none = store.Get();
    ASSERT_FALSE(none.has_value());
    EXPECT_TRUE(base::Is(none.error(), ErrNoToken)) << c.name;
  }
}

TEST(OSKeyringStoreTest, DeleteGivesTheFileStoresResult) {
  TempDir dir;
  // `token` is a directory here, which unlink cannot remove. The tool's clear succeeds, so the
  // error can only come from the file store.
  CommandHarness::WriteFile(dir.Join("token/inside"), "x");
  FakeSecretTool tool;
  tool.answers.emplace("clear", "");
  auto deleted = OSKeyringStore(FileTokenStore(dir.Join("token")), tool.Tool()).Delete();
  ASSERT_FALSE(deleted.has_value());
  EXPECT_TRUE(deleted.error().Text().starts_with("delete token file: "));
  EXPECT_EQ(tool.calls.size(), 1u);
}

// The real runs, over scripts given by path so that no secret-tool of the
// host is ever started.
class SystemSecretToolTest : public ::testing::Test {
 protected:
  // Each call writes to the same path, so a second script in one test replaces the first. A script
  // must have finished its run before the next one is made.
  std::string Script(const std::string& body) {
    const std::string path = dir_.Join("secret-tool");
    CommandHarness::WriteFile(path, "#!/bin/sh\n" + body);
    EXPECT_EQ(::chmod(path.c_str(), 0700), 0);
    return path;
  }
  TempDir dir_;
};

TEST_F(SystemSecretToolTest, TheTokenGoesOnStandardInputAndOnlyStandardOutputComesBack) {
  const std::string got_input = dir_.Join("input");
  const std::string got_args = dir_.Join("args");
  // The script saves its arguments and its input, writes noise to standard error and prints the
  // answer without a line end, so each stream can be checked separately.
  SecretTool tool = SystemSecretTool(Script("echo \"$*\" > " + got_args + "; cat > " + got_input +
                                            "; echo noise >&2; printf 'secret-out'\n"));
  auto out = tool({"store", "--label=quorlet"}, "tok en");
  ASSERT_TRUE(out.has_value()) << out.error().Text();
  EXPECT_EQ(*out, "secret-out");
  EXPECT_EQ(CommandHarness::ReadFile(got_input), "tok en");
  // The line end comes from echo. The token is absent from the arguments, where a process listing
  // would show it.
  EXPECT_EQ(CommandHarness::ReadFile(got_args), "store --label=quorlet\n");

  // Without input the program reads an empty stream.
  auto empty = tool({"lookup"}, std::nullopt);
  ASSERT_TRUE(empty.has_value());
  // The first run left "tok en" in this file, so finding it empty shows that cat ran again and met
  // the end of its input at once.
  EXPECT_EQ(CommandHarness::ReadFile(got_input), "");
}

TEST_F(SystemSecretToolTest, FailuresAndTheLimit) {
  struct Case {
    std::string name;
    std::string program;
  };
  // The first program cannot be started at all; the second starts and exits with status 3. Both
  // must come back as errors.
  const std::vector<Case> cases = {
      {"absent", dir_.Join("missing/secret-tool")},
      {"failing", Script("exit 3\n")},
  };
  for (const auto& c : cases) {
    auto out = SystemSecretTool(c.program)({"lookup"}, std::nullopt);
    EXPECT_FALSE(out.has_value()) << c.name;
  }
  // exec puts sleep in the shell's place, so the process started is the one that hangs and no
  // child of it is left running. The limit of 200 ms is far below the 30 s sleep, so only the
  // deadline can end the wait early.
  auto hung = SystemSecretTool(Script("exec sleep 30\n"), std::chrono::milliseconds(200))(
      {"lookup"}, std::nullopt);
  ASSERT_FALSE(hung.has_value());
  EXPECT_TRUE(base::Is(hung.error(), base::kDeadlineExceeded)) << hung.error().Text();
}

TEST(DefaultTokenPathTest, Precedence) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string account_home;
    std::string want;
    bool shared;
  };
  // Each case drops the source that won before it. The first joins to "/c//d//token" and is
  // cleaned to "/c/d/token"; in the second "/home/u/./x/.." comes down to "/home/u". Only the two
  // temporary paths are marked as shared.
  const std::vector<Case> cases = {
      {{{"QUORLET_CONFIG_DIR", "/c//d/"}, {"HOME", "/home/u"}}, "/home/acct", "/c/d/token", false},
      {{{"HOME", "/home/u/./x/.."}}, "/home/acct", "/home/u/.config/quorlet/token", false},
      {{}, "/home/acct", "/home/acct/.config/quorlet/token", false},
      {{{"TMPDIR", "/var/tmp/"}}, "", "/var/tmp/.quorlet/token", true},
      {{}, "", "/tmp/.quorlet/token", true},
  };
  for (const auto& c : cases) {
    TokenPathEnv env{
        .getenv =
            [&c](const char* name) {
              auto found = c.env.find(name);
              return found == c.env.end() ? std::string() : found->second;
            },
        .account_home = [&c] { return c.account_home; },
    };
    TokenPath got = DefaultTokenPath(env);
    EXPECT_EQ(got.path, c.want);
    EXPECT_EQ(got.shared_dir, c.shared) << c.want;
  }
}

}  // namespace
}  // namespace quorlet::cmd
