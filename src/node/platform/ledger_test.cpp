/*
 * Checks the ledger in two layers. The first tests call the validator, encoder and decoder on
 * values in memory, mostly as tables of cases. The later ones go through a Platform on a fake host
 * whose paths lead to real files, so that modes, owners, links and leftover files can be looked at
 * directly, and a failing file system breaks chosen steps of a write. Tests that get as far as
 * giving the file to root are skipped for other users, so a run without root covers less.
 */
#include "node/platform/ledger.h"

#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/fs.h"
#include "node/platform/errors.h"
#include "node/platform/paths/host_paths.h"
#include "node/platform/testing/expected_calls.h"
#include "node/platform/testing/failing_fs.h"
#include "node/platform/testing/fake_host.h"
#include "node/platform/testing/files.h"

namespace quorlet::node::platform {
namespace {

using testing::Entries;
using testing::FakeHost;
using testing::LstatOf;
using testing::ReadText;
using testing::WriteText;


// The sample shared by the tests below. It must encode to exactly the bytes of created.json in the
// test data, so a change here, even in the order of the paths, needs the same change there. It has
// no items; tests that need some build their own ledger.
Ledger InstalledLedger() {
  return Ledger{.version = 1,
                .created = {"/etc/quorlet", "/etc/systemd/system/quorlet-exec.service",
                            "/etc/systemd/system/quorlet-net.service", "/run/quorlet",
                            "/usr/local/lib/quorlet", "/var/lib/quorlet", "/var/lib/quorlet/exec",
                            "/var/lib/quorlet/exec/created.json", "/var/lib/quorlet/net"},
                .user_created = true};
}

TEST(ValidateLedgerTest, RefusesTheFirstBrokenRule) {
  struct Case {
    std::string name;
    Ledger ledger;
    std::string want;  // "" when valid
    // Null for the valid rows, which have no error to compare.
    const base::Error* sentinel;
  };
  // Some rows break two rules to pin down the order of the checks: "version 0" also has an
  // unmanaged path and must report the version, and "paths before items" also has a bad kind and
  // must report the path. Rows that set no version get 0 from the struct's default.
  const Case cases[] = {
      {"installed", InstalledLedger(), "", nullptr},
      {"empty list", Ledger{.version = 1}, "", nullptr},
      {"duplicates, unsorted",
       Ledger{.version = 1, .created = {"/var/lib/quorlet", "/etc/quorlet", "/var/lib/quorlet"}},
       "", nullptr},
      {"any item path",
       Ledger{.version = 1, .items = {{"db", "main", "../anything at all"}, {"firewall", "x", ""}}},
       "", nullptr},
      {"version 2", Ledger{.version = 2},
       "platform: invalid ledger content: unsupported version 2 (expected 1)",
       &kErrInvalidLedgerContent},
      {"version 0", Ledger{.created = {"/tmp"}},
       "platform: invalid ledger content: unsupported version 0 (expected 1)",
       &kErrInvalidLedgerContent},
      {"trailing slash", Ledger{.version = 1, .created = {"/etc/quorlet/"}},
       "platform: path is outside managed allowlist: path \"/etc/quorlet/\" is not canonical "
       "(clean: \"/etc/quorlet\")",
       &kErrPathOutsideAllowlist},
      {"relative", Ledger{.version = 1, .created = {"etc/quorlet"}},
       "platform: path is outside managed allowlist: path \"etc/quorlet\" must be absolute",
       &kErrPathOutsideAllowlist},
      {"empty path", Ledger{.version = 1, .created = {""}},
       "platform: path is outside managed allowlist: path \"\" must be absolute",
       &kErrPathOutsideAllowlist},
      {"outside", Ledger{.version = 1, .created = {"/etc/quorlet", "/tmp"}},
       "platform: path is outside managed allowlist: path \"/tmp\" is not in closed allowlist",
       &kErrPathOutsideAllowlist},
      {"kind in capitals", Ledger{.version = 1, .items = {{"DB", "main", ""}}},
       "platform: invalid ledger content: item kind \"DB\" is unknown", &kErrInvalidLedgerContent},
      {"blank name", Ledger{.version = 1, .items = {{"account", "   ", ""}}},
       "platform: invalid ledger content: item kind \"account\" has an empty name",
       &kErrInvalidLedgerContent},
      {"unicode blank name", Ledger{.version = 1, .items = {{"db", "\u3000\t\u00a0", ""}}},
       "platform: invalid ledger content: item kind \"db\" has an empty name",
       &kErrInvalidLedgerContent},
      {"paths before items",
       Ledger{.version = 1, .created = {"/tmp"}, .items = {{"DB", "", ""}}},
       "platform: path is outside managed allowlist: path \"/tmp\" is not in closed allowlist",
       &kErrPathOutsideAllowlist},
  };
  for (const Case& c : cases) {
    auto valid = ValidateLedger(c.ledger);
    // Valid rows must leave the loop body here, because the checks below dereference the sentinel.
    if (c.want.empty()) {
      EXPECT_TRUE(valid) << c.name << ": " << valid.error().Text();
      continue;
    }
    ASSERT_FALSE(valid) << c.name;
    EXPECT_EQ(valid.error().Text(), c.want) << c.name;
    // The text alone would not show that the sentinel is wrapped; callers tell the failures apart
    // by base::Is.
    EXPECT_TRUE(base::Is(valid.error(), *c.sentinel)) << c.name;
  }
}

TEST(EncodeLedgerTest, MatchesTheGoldenFile) {
  // A comparison of whole texts, so indentation, member order and the final line end count as
  // well.
  auto bytes = EncodeLedger(InstalledLedger());
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, ReadText(testing::Testdata("created.json")).value());
}

TEST(EncodeLedgerTest, LeavesOutWhatIsEmptyAndIndentsItems) {
  // The smallest valid ledger: created stays as an empty list, while user_created and items
  // disappear.
  EXPECT_EQ(EncodeLedger(Ledger{.version = 1}).value(), "{\n  \"version\": 1,\n  \"created\": []\n}\n");
  // Two items cover both forms: the first has a path and is followed by a comma, the second has
  // neither. The quotes and the line end in the names must come out escaped.
  const Ledger ledger{.version = 1,
                      .created = {"/etc/quorlet"},
                      .items = {{"db", "main \"db\"", "/var/lib/db"}, {"account", "ops\n", ""}}};
  const std::string want =
      "{\n"
      "  \"version\": 1,\n"
      "  \"created\": [\n"
      "    \"/etc/quorlet\"\n"
      "  ],\n"
      "  \"items\": [\n"
      "    {\n"
      "      \"kind\": \"db\",\n"
      "      \"name\": \"main \\\"db\\\"\",\n"
      "      \"path\": \"/var/lib/db\"\n"
      "    },\n"
      "    {\n"
      "      \"kind\": \"account\",\n"
      "      \"name\": \"ops\\n\"\n"
      "    }\n"
      "  ]\n"
      "}\n";
  EXPECT_EQ(EncodeLedger(ledger).value(), want);
  // The same literal is used in both directions, which shows that the decoder gives back what the
  // encoder was given.
  EXPECT_EQ(DecodeLedger(want).value(), ledger);
  // The byte 0xFF cannot occur in UTF-8, so the encoder has to fail instead of writing text its
  // own decoder refuses.
  EXPECT_FALSE(EncodeLedger(Ledger{.version = 1, .items = {{"db", "\xff", ""}}}));
}

TEST(DecodeLedgerTest, FollowsTheMemberRules) {
  struct Case {
    std::string name;
    std::string text;
    Ledger want;
  };
  // Decoding does not validate, so version 4 or an empty created path is a success here. With only
  // folded names, the four versions apply in document order as 1, 2, 3, 4 and leave 4. In the row
  // with the Kelvin sign and the long s, the literal is broken after \xbf because a hex escape
  // would otherwise take in the following "e" as a digit.
  const Case cases[] = {
      {"null", "null", Ledger{}},
      {"null with blanks", " \n null \t", Ledger{}},
      {"empty object", "{}", Ledger{}},
      {"unknown members ignored", R"({"version":1,"extra":{"a":[1,2,{"b":null}]},"x":1.5e3})",
       Ledger{.version = 1}},
      {"last duplicate wins", R"({"version":2,"version":1})", Ledger{.version = 1}},
      {"last duplicate wins with others between",
       R"({"created":["/etc/quorlet"],"version":1,"created":["/run/quorlet"]})",
       Ledger{.version = 1, .created = {"/run/quorlet"}}},
      {"exact case wins over an earlier folded one", R"({"VERSION":2,"version":1})",
       Ledger{.version = 1}},
      {"exact case wins over a later folded one", R"({"version":1,"Version":2})",
       Ledger{.version = 1}},
      {"last folded one wins without an exact one",
       R"({"Version":1,"VERSION":2,"vErSiOn":3,"VERSION":4})", Ledger{.version = 4}},
      {"folded names", R"({"VERSION":1,"User_Created":true,"CREATED":["/run/quorlet"]})",
       Ledger{.version = 1, .created = {"/run/quorlet"}, .user_created = true}},
      {"kelvin sign and long s fold",
       "{\"version\":1,\"items\":[{\"\xe2\x84\xaa" "ind\":\"db\",\"name\":\"n\"}],"
       "\"u\xc5\xbf" "er_created\":true}",
       Ledger{.version = 1, .user_created = true, .items = {{"db", "n", ""}}}},
      {"null keeps a value, empties a list",
       R"({"version":1,"version":null,"user_created":true,"user_created":null,"created":["/run/quorlet"],"created":null})",
       Ledger{.version = 1, .user_created = true}},
      {"null elements", R"({"version":1,"created":[null],"items":[null]})",
       Ledger{.version = 1, .created = {""}, .items = {LedgerItem{}}}},
      {"a repeated list is replaced whole",
       R"({"items":[{"kind":"db","name":"a"}],"items":[{"path":"p"}]})",
       Ledger{.items = {{"", "", "p"}}}},
      {"escapes", R"({"version":1,"items":[{"kind":"d\u0062","name":"\u00e9\n"}]})",
       Ledger{.version = 1, .items = {{"db", "\u00e9\n", ""}}}},
      {"negative zero", R"({"version":-0})", Ledger{}},
  };
  for (const Case& c : cases) {
    auto ledger = DecodeLedger(c.text);
    // Ends the test on failure, since the next line needs a decoded ledger.
    ASSERT_TRUE(ledger) << c.name << ": " << ledger.error().Text();
    EXPECT_EQ(*ledger, c.want) << c.name;
  }
}

TEST(DecodeLedgerTest, RefusesWhatIsNotALedger) {
  // The texts run from empty input and a byte-order mark through numbers of the wrong form or
  // size, text after the value and wrong member types to top-level values that are not objects. In
  // {"VERSION":"x","version":1} the folded member is read first and fails before the exact one is
  // reached. Just the refusal is checked, so the wording of the errors is free to change as far as
  // this test goes.
  for (std::string_view text : {
           "",
           "  \n",
           "\xef\xbb\xbf{\"version\":1}",
           R"({"version":1.0})",
           R"({"version":1e0})",
           R"({"version":"1"})",
           R"({"version":99999999999999999999})",
           R"({"version":1} {})",
           R"({"version":1}x)",
           R"({"version":1,})",
           R"({"created":"/etc/quorlet"})",
           R"({"created":[1]})",
           R"({"created":{}})",
           R"({"user_created":1})",
           R"({"user_created":"true"})",
           R"({"items":{}})",
           R"({"items":["db"]})",
           R"({"items":[{"kind":1}]})",
           R"({"VERSION":"x","version":1})",
           "{\"version\":1,\"items\":[{\"kind\":\"db\",\"name\":\"\xff\"}]}",
           "[]",
           "1",
           "\"text\"",
           "null x",
       }) {
    EXPECT_FALSE(DecodeLedger(text)) << text;
  }
}

// Googletest builds a new fixture object for each test, so no test sees files left by another.
class LedgerFileTest : public ::testing::Test {
 protected:
  FakeHost host;
  // Made from host, which therefore has to be declared first; ledger_path below depends on it in
  // the same way.
  std::unique_ptr<Platform> platform = host.NewPlatform();
  base::Context ctx;
  // Where the fake host really keeps the file. Error texts name kLedgerPath instead, not this
  // place.
  const std::string ledger_path = host.Path(kLedgerPath);
};

TEST_F(LedgerFileTest, ReadsAMissingLedgerAsNotFound) {
  // The first pass has no ledger directory at all, the second has an empty one; both must look the
  // same to the caller.
  for (int exec_dir_exists = 0; exec_dir_exists < 2; ++exec_dir_exists) {
    if (exec_dir_exists) testing::MakeDir(host.Path(kExecDir), 0700);
    auto missing = platform->ReadLedger(ctx);
    ASSERT_FALSE(missing);
    // Stricter than base::Is, which would also accept an error that wraps kErrNotExist: the bare
    // error itself has to come back.
    EXPECT_TRUE(missing.error().SameNode(base::kErrNotExist)) << missing.error().Text();
    EXPECT_EQ(missing.error().Text(), "file does not exist");
  }
  // The directory exists by now but the file does not, and removal still succeeds.
  EXPECT_TRUE(platform->RemoveLedger(ctx));
}

TEST_F(LedgerFileTest, WritesRootsFileAndReadsItBack) {
  if (::geteuid() != 0) GTEST_SKIP() << "owning the ledger by root needs root";
  // Under this mask a plain mkdir with 0755 would give 0700, so the 0755 expected of the parent
  // below can only come from setting the mode explicitly.
  testing::ScopedUmask mask(077);
  ASSERT_TRUE(platform->WriteLedger(ctx, InstalledLedger()));
  EXPECT_EQ(ReadText(ledger_path), ReadText(testing::Testdata("created.json")));
  auto st = LstatOf(ledger_path);
  ASSERT_TRUE(st);
  // The mask 07777 drops the file type and keeps the permission bits together with set-user-id,
  // set-group-id and sticky.
  EXPECT_EQ(st->st_mode & 07777, 0600u);
  EXPECT_EQ(st->st_uid, 0u);
  EXPECT_EQ(st->st_gid, 0u);
  // The directory was made 0700, its parent exactly 0755 despite the mask.
  EXPECT_EQ(LstatOf(host.Path(kExecDir))->st_mode & 07777, 0700u);
  EXPECT_EQ(LstatOf(host.Path(kStateDir))->st_mode & 07777, 0755u);
  // A single entry also shows that the temporary file is gone.
  EXPECT_EQ(Entries(host.Path(kExecDir)), std::vector<std::string>{"created.json"});

  auto read = platform->ReadLedger(ctx);
  ASSERT_TRUE(read) << read.error().Text();
  EXPECT_EQ(*read, InstalledLedger());

  // The same ledger gives the same bytes; a smaller one leaves out what
  // is empty, and its last byte is a line end.
  ASSERT_TRUE(platform->WriteLedger(ctx, InstalledLedger()));
  EXPECT_EQ(ReadText(ledger_path), ReadText(testing::Testdata("created.json")));
  // A shorter ledger over a longer one: nothing of the old text may remain after the new end.
  ASSERT_TRUE(platform->WriteLedger(ctx, Ledger{.version = 1, .created = {"/etc/quorlet"}}));
  const std::string small = ReadText(ledger_path).value();
  EXPECT_EQ(small.find("user_created"), std::string::npos);
  EXPECT_EQ(small.find("items"), std::string::npos);
  EXPECT_EQ(small.back(), '\n');
  EXPECT_EQ(Entries(host.Path(kExecDir)), std::vector<std::string>{"created.json"});

  ASSERT_TRUE(platform->RemoveLedger(ctx));
  EXPECT_FALSE(LstatOf(ledger_path));
  // The second removal finds no file and must succeed like the first.
  EXPECT_TRUE(platform->RemoveLedger(ctx));
}

TEST_F(LedgerFileTest, ExistingDirectoriesKeepTheirModes) {
  if (::geteuid() != 0) GTEST_SKIP() << "owning the ledger by root needs root";
  // 0750 and 0711 differ from the 0700 and 0755 that new directories get, so a write that reset
  // either mode would show.
  testing::MakeDir(host.Path(kExecDir), 0750);
  ::chmod(host.Path(kStateDir).c_str(), 0711);
  ASSERT_TRUE(platform->WriteLedger(ctx, InstalledLedger()));
  EXPECT_EQ(LstatOf(host.Path(kExecDir))->st_mode & 07777, 0750u);
  EXPECT_EQ(LstatOf(host.Path(kStateDir))->st_mode & 07777, 0711u);
}

TEST_F(LedgerFileTest, ReadingRefusesInvalidContent) {
  struct Case {
    std::string content;
    std::string want;
    const base::Error* sentinel;
  };
  // The rows fail at different stages. "null" decodes to version 0 and is stopped by
  // ValidateLedger, whereas the empty text and 1.0 are stopped by the decoder and so carry
  // "unmarshal ledger" in their text.
  const Case cases[] = {
      {"null", "platform: invalid ledger content: unsupported version 0 (expected 1)",
       &kErrInvalidLedgerContent},
      {"", "platform: invalid ledger content: unmarshal ledger: unexpected end of JSON input",
       &kErrInvalidLedgerContent},
      {R"({"version":1.0})",
       "platform: invalid ledger content: unmarshal ledger: member \"version\": want an integer",
       &kErrInvalidLedgerContent},
      {R"({"version":1,"created":["/tmp"]})",
       "platform: path is outside managed allowlist: path \"/tmp\" is not in closed allowlist",
       &kErrPathOutsideAllowlist},
  };
  for (const Case& c : cases) {
    // Written directly, since WriteLedger would refuse to store such content.
    WriteText(ledger_path, c.content, 0600);
    auto read = platform->ReadLedger(ctx);
    ASSERT_FALSE(read) << c.content;
    EXPECT_EQ(read.error().Text(), c.want);
    EXPECT_TRUE(base::Is(read.error(), *c.sentinel));
  }
}

TEST_F(LedgerFileTest, RefusesALinkAnywhereOnItsPath) {
  base::testing::TempDir elsewhere;
  // A valid ledger behind each link.
  WriteText(elsewhere.Join("quorlet/exec/created.json"), ReadText(testing::Testdata("created.json")).value());
  struct Case {
    std::string link;  // host path made a link
    std::string target;
  };
  // The link sits at the file, at its directory and at the directory above. Each target is chosen
  // so that following the link would arrive at the valid ledger, so a missed link would show up as
  // a successful read.
  const Case cases[] = {
      {std::string(kLedgerPath), elsewhere.Join("quorlet/exec/created.json")},
      {std::string(kExecDir), elsewhere.Join("quorlet/exec")},
      {std::string(kStateDir), elsewhere.Join("quorlet")},
  };
  for (const Case& c : cases) {
    // A new host for each case, so that a link from one case does not affect the next.
    FakeHost fresh;
    auto p = fresh.NewPlatform();
    // symlink does not create missing parents, so they are made first.
    testing::MakeDir(base::DirName(fresh.Path(c.link)));
    ASSERT_EQ(::symlink(c.target.c_str(), fresh.Path(c.link).c_str()), 0);
    const std::string want = "platform: symlink detected in managed path: " + c.link;
    auto read = p->ReadLedger(ctx);
    ASSERT_FALSE(read) << c.link;
    EXPECT_EQ(read.error().Text(), want);
    // The ledger is valid, which leaves the link as the reason for the refusal.
    auto written = p->WriteLedger(ctx, InstalledLedger());
    ASSERT_FALSE(written) << c.link;
    EXPECT_EQ(written.error().Text(), want);
    auto removed = p->RemoveLedger(ctx);
    ASSERT_FALSE(removed) << c.link;
    EXPECT_TRUE(base::Is(removed.error(), kErrSymlinkDetected));
  }
  // Neither a write nor a removal may have reached the file behind the links.
  EXPECT_EQ(ReadText(elsewhere.Join("quorlet/exec/created.json")),
            ReadText(testing::Testdata("created.json")));
}

TEST_F(LedgerFileTest, AnInvalidLedgerIsNeverWritten) {
  auto written = platform->WriteLedger(ctx, Ledger{.version = 1, .created = {"/tmp"}});
  ASSERT_FALSE(written);
  EXPECT_TRUE(base::Is(written.error(), kErrPathOutsideAllowlist));
  // Not even the state directory exists, which shows that validation ran before any directory was
  // made. The test needs no root for the same reason.
  EXPECT_FALSE(LstatOf(host.Path(kStateDir)));
}

TEST_F(LedgerFileTest, AFailingStepLeavesTheOldLedgerAndNoTemporaryFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "owning the ledger by root needs root";
  // Differs from InstalledLedger, so the old and the new content can be told apart after a failed
  // write.
  const Ledger old_ledger{.version = 1, .created = {"/etc/quorlet"}};
  const base::Error injected("injected");
  struct Case {
    base::ReplaceStep step;
    std::string want;
  };
  // These steps fail before the new file takes the ledger's name, so the old bytes must survive
  // each of them.
  const Case cases[] = {
      {base::ReplaceStep::kCreate, "create temp ledger: injected"},
      {base::ReplaceStep::kWrite, "write temp ledger: injected"},
      {base::ReplaceStep::kChown, "chown temp ledger: injected"},
      {base::ReplaceStep::kChmod, "chmod temp ledger: injected"},
      {base::ReplaceStep::kSync, "sync temp ledger: injected"},
      {base::ReplaceStep::kClose, "close temp ledger: injected"},
      {base::ReplaceStep::kRename,
       "rename temp ledger to /var/lib/quorlet/exec/created.json: injected"},
  };
  for (const Case& c : cases) {
    FakeHost fresh;
    auto failing = std::make_shared<testing::FailingFS>(fresh.fs);
    auto p = fresh.NewPlatform(failing);
    ASSERT_TRUE(p->WriteLedger(ctx, old_ledger));
    const std::string before = ReadText(fresh.Path(kLedgerPath)).value();
    // The count starts at 1 and includes the successful write above, so 2 hits the write of the
    // new ledger.
    failing->FailNthReplace(2, c.step, injected);
    auto written = p->WriteLedger(ctx, InstalledLedger());
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().Text(), c.want);
    EXPECT_EQ(ReadText(fresh.Path(kLedgerPath)), before);
    // A failed replacement has to clear away its temporary file too.
    EXPECT_EQ(Entries(fresh.Path(kExecDir)), std::vector<std::string>{"created.json"});
  }

  // A failing flush of the directory comes after the new ledger is in place.
  FakeHost fresh;
  auto failing = std::make_shared<testing::FailingFS>(fresh.fs);
  // No ledger was written on this host before, so the first replacement is the one to fail.
  failing->FailNthReplace(1, base::ReplaceStep::kSyncDir, injected);
  auto written = fresh.NewPlatform(failing)->WriteLedger(ctx, InstalledLedger());
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().Text(), "sync ledger parent dir: injected");
  // WriteLedger reported an error, yet the new content is there: a caller cannot take a failure as
  // proof that the old ledger is still in place.
  EXPECT_EQ(ReadText(fresh.Path(kLedgerPath)), ReadText(testing::Testdata("created.json")));
}

TEST_F(LedgerFileTest, ARealRenameFailureLeavesNoTemporaryFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "owning the ledger by root needs root";
  // A non-empty directory where the ledger goes: the rename fails for real.
  WriteText(ledger_path + "/inside", "x");
  auto written = platform->WriteLedger(ctx, InstalledLedger());
  ASSERT_FALSE(written);
  // Just the start is compared, because the rest of the message comes from the system.
  EXPECT_TRUE(written.error().Text().starts_with(
      "rename temp ledger to /var/lib/quorlet/exec/created.json: rename "))
      << written.error().Text();
  // This entry is the directory made above; a temporary file left behind would be a second one.
  EXPECT_EQ(Entries(host.Path(kExecDir)), std::vector<std::string>{"created.json"});
}

TEST_F(LedgerFileTest, StepFailuresBeforeTheWrite) {
  struct Case {
    testing::FsOp op;
    int nth;
    std::string want;
  };
  // The path /var/lib/quorlet/exec/created.json has five components, one Lstat each, so the sixth
  // call is the parent's. Likewise the first MkdirAll makes the parent and the second the ledger's
  // directory. The numbers follow the order of calls in WriteLedger and have to move with it.
  const Case cases[] = {
      // Lstat calls: the symlink check's five, then the parent's.
      {testing::FsOp::kLstat, 6, "mkdir ledger parent: inspect /var/lib/quorlet: injected"},
      {testing::FsOp::kMkdirAll, 1, "mkdir ledger parent: mkdir /var/lib/quorlet: injected"},
      {testing::FsOp::kChmod, 1, "mkdir ledger parent: chmod /var/lib/quorlet: injected"},
      {testing::FsOp::kMkdirAll, 2, "mkdir ledger dir: injected"},
  };
  for (const Case& c : cases) {
    FakeHost fresh;
    auto failing = std::make_shared<testing::FailingFS>(fresh.fs);
    failing->FailNth(c.op, c.nth, base::Error("injected"));
    auto written = fresh.NewPlatform(failing)->WriteLedger(ctx, InstalledLedger());
    ASSERT_FALSE(written) << c.want;
    EXPECT_EQ(written.error().Text(), c.want);
    // The failure must come before the replacement starts, so there is no temporary file to clean
    // up.
    EXPECT_EQ(failing->Count(testing::FsOp::kReplaceFile), 0);
  }
  FakeHost fresh;
  // The user root is still known, so the user lookup passes and the group lookup is the one that
  // fails. The write stops before any change of owner, so this part runs without root.
  fresh.users->groups.erase("root");
  auto written = fresh.NewPlatform()->WriteLedger(ctx, InstalledLedger());
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().Text(),
            "lookup root gid: lookup group root: unknown group root");
}

}  // namespace
}  // namespace quorlet::node::platform
