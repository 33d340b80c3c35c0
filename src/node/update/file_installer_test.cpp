/*
 * Runs FileInstaller against real files below a temporary root directory. Each test starts with an
 * old executable at the current path, calls Install or Restore, and then looks at the content, the
 * modes and the directory listings. FailingFS wraps the same file system where a test needs a
 * chosen step to fail or wants calls counted.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/format.h"
#include "base/testing/temp_dir.h"
#include "node/platform/errors.h"
#include "node/platform/paths/host_paths.h"
#include "node/platform/testing/failing_fs.h"
#include "node/platform/testing/fake_host.h"
#include "node/platform/testing/files.h"
#include "node/update/errors.h"
#include "node/update/installer.h"

namespace quorlet::node::update {
namespace {

using platform::testing::Entries;
using platform::testing::FailingFS;
using platform::testing::FsOp;
using platform::testing::LstatOf;
using platform::testing::ReadText;
using platform::testing::WriteText;

// Paths as the installer is given them. The tests reach the files behind them through Path(),
// which puts them under the temporary root.
const std::string kCurrent(platform::kInstalledExecutable);
const std::string kPrev(platform::kPreviousExecutable);

// Starts with a current executable and no previous one; tests that need a previous one write it
// themselves.
class FileInstallerTest : public ::testing::Test {
 protected:
  FileInstallerTest() { WriteText(Path(kCurrent), "old executable", 0755); }

  std::string Path(const std::string& host_path) const { return fs->Resolve(host_path); }

  // EXPECT is used because ASSERT returns from the function without a value, which does not
  // compile in one that returns a pointer.
  std::shared_ptr<FileInstaller> Installer(std::shared_ptr<platform::FS> over = nullptr) {
    auto installer = NewFileInstaller(over ? over : fs, kCurrent, kPrev);
    EXPECT_TRUE(installer.has_value()) << installer.error().Text();
    return *installer;
  }

  // The mask keeps the permission and set-id bits and drops the file type. A missing file gives 0,
  // which no expectation here accepts.
  mode_t ModeOf(const std::string& host_path) const {
    auto st = LstatOf(Path(host_path));
    return st ? st->st_mode & 07777 : 0;
  }

  // Nothing but the executables in their directories.
  void ExpectNoTempFiles() const {
    EXPECT_EQ(Entries(Path("/usr/local/bin")), std::vector<std::string>{"quorlet"});
    // Empty is allowed because an install can fail before the previous executable has been kept.
    auto prev_dir = Entries(Path(std::string(platform::kPreviousExecutableDir)));
    EXPECT_TRUE(prev_dir.empty() || prev_dir == std::vector<std::string>{"quorlet.prev"});
  }

  // Must stay above fs, which is initialised from it: members are built in the order of
  // declaration and destroyed in reverse.
  base::testing::TempDir root;
  std::shared_ptr<platform::OSFS> fs = platform::testing::RootedFS(root);
};

TEST_F(FileInstallerTest, InstallKeepsThePreviousAndVetsTheNewFromItsTempFile) {
  std::string vetted;
  std::optional<std::string> vetted_content;
  mode_t vetted_mode = 0;
  // Runs in the middle of Install, while the new executable still has its temporary name. That
  // name is gone after the rename, so content and mode are recorded here and compared later.
  auto check = [&](const std::string& temp_path) {
    vetted = temp_path;
    vetted_content = ReadText(temp_path);
    if (auto st = LstatOf(temp_path)) vetted_mode = st->st_mode & 07777;
    return base::Ok();
  };
  // This umask would reduce a mode of 0755 given at creation to 0700, so the expectations of 0755
  // below hold only if the mode is set explicitly afterwards.
  platform::testing::ScopedUmask umask(077);
  ASSERT_TRUE(Installer()->Install(base::AsBytes("new executable"), check));

  EXPECT_EQ(ReadText(Path(kCurrent)), "new executable");
  EXPECT_EQ(ReadText(Path(kPrev)), "old executable");
  EXPECT_EQ(ModeOf(kCurrent), 0755u);
  EXPECT_EQ(ModeOf(kPrev), 0755u);
  // The check gets the resolved path, under the temporary root and beside the target, so it can
  // run the file by it.
  EXPECT_TRUE(vetted.starts_with(Path("/usr/local/bin") + "/.quorlet-update-")) << vetted;
  EXPECT_EQ(vetted_content, "new executable");
  EXPECT_EQ(vetted_mode, 0755u);
  ExpectNoTempFiles();
}

TEST_F(FileInstallerTest, RefusedNewExecutableIsNotInstalled) {
  // Differs from the current executable, so replacing the rollback target too early would show.
  WriteText(Path(kPrev), "older executable", 0755);
  const base::Error refused("update: new binary reports version \"v1.3.0\", not v1.5.0");
  base::Status status = Installer()->Install(base::AsBytes("new executable"),
                                             [&](const std::string&) { return base::Fail(refused); });
  ASSERT_FALSE(status);
  // The verdict of the check comes back as the same error, without a "temp file" prefix around it.
  EXPECT_TRUE(status.error().SameNode(refused));
  EXPECT_EQ(ReadText(Path(kCurrent)), "old executable");
  // The rollback target stays the one of the last completed update.
  EXPECT_EQ(ReadText(Path(kPrev)), "older executable");
  ExpectNoTempFiles();
}

TEST_F(FileInstallerTest, FailureAtEachStepLeavesTheTargetIntact) {
  struct Case {
    std::string want;
    std::function<void(FailingFS&, const base::Error&)> plan;
  };
  // Install nests two replacements: the one of the current path is number 1, and before its rename
  // it makes number 2, which keeps the previous executable. The same holds for the two
  // directories. A failure in number 2 therefore passes through number 1 as the result of its
  // check, and the texts show that it gains no second prefix there.
  const std::vector<Case> cases = {
      {"stat current binary: boom", [](FailingFS& f, auto& e) { f.FailNth(FsOp::kStat, 1, e); }},
      {"read current binary: boom", [](FailingFS& f, auto& e) { f.FailNth(FsOp::kOpen, 1, e); }},
      {"create directory /usr/local/bin: boom",
       [](FailingFS& f, auto& e) { f.FailNth(FsOp::kMkdirAll, 1, e); }},
      {"create directory /usr/local/lib/quorlet: boom",
       [](FailingFS& f, auto& e) { f.FailNth(FsOp::kMkdirAll, 2, e); }},
      {"create temp file: boom",
       [](FailingFS& f, auto& e) { f.FailNthReplace(1, base::ReplaceStep::kCreate, e); }},
      {"create temp file: boom",
       [](FailingFS& f, auto& e) { f.FailNthReplace(2, base::ReplaceStep::kOpenDir, e); }},
      {"write temp file: boom",
       [](FailingFS& f, auto& e) { f.FailNthReplace(2, base::ReplaceStep::kWrite, e); }},
      {"chmod temp file: boom",
       [](FailingFS& f, auto& e) { f.FailNthReplace(2, base::ReplaceStep::kChmod, e); }},
      {"sync temp file: boom",
       [](FailingFS& f, auto& e) { f.FailNthReplace(2, base::ReplaceStep::kSync, e); }},
      {"close temp file: boom",
       [](FailingFS& f, auto& e) { f.FailNthReplace(2, base::ReplaceStep::kClose, e); }},
      {"rename into place: boom",
       [](FailingFS& f, auto& e) { f.FailNthReplace(2, base::ReplaceStep::kRename, e); }},
  };
  const base::Error boom("boom");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    // A new wrapper for each case starts the counts from 1 again. The files underneath are shared,
    // so each case also relies on the one before having left them intact.
    auto failing = std::make_shared<FailingFS>(fs);
    c.plan(*failing, boom);
    base::Status status =
        Installer(failing)->Install(base::AsBytes("new executable"),
                                    [](const std::string&) { return base::Ok(); });
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().Text(), c.want);
    // The cause must still be found inside the wrapped error.
    EXPECT_TRUE(base::Is(status.error(), boom));
    EXPECT_EQ(ReadText(Path(kCurrent)), "old executable");
    EXPECT_EQ(ModeOf(kCurrent), 0755u);
    ExpectNoTempFiles();
  }
}

TEST_F(FileInstallerTest, RestoreTwiceGivesTheSameExecutable) {
  auto installer = Installer();
  ASSERT_TRUE(installer->Install(base::AsBytes("new executable"),
                                 [](const std::string&) { return base::Ok(); }));
  // Restore copies the previous executable instead of moving it, so the second round finds it
  // still there.
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(installer->Restore());
    EXPECT_EQ(ReadText(Path(kCurrent)), "old executable");
    EXPECT_EQ(ReadText(Path(kPrev)), "old executable");
    EXPECT_EQ(ModeOf(kCurrent), 0755u);
  }
  ExpectNoTempFiles();
}

// The executable kept and the one put back are copied from file to file,
// never read whole into memory: they may be far larger than a release.
TEST_F(FileInstallerTest, ExecutablesAreCopiedNotRead) {
  std::string old(200000, '\0');
  // The period of 251 does not divide the usual power-of-two block sizes, so a block copied to the
  // wrong place shows: byte 4096 is 80, while byte 0 is 0.
  for (size_t i = 0; i < old.size(); ++i) old[i] = static_cast<char>(i % 251);
  WriteText(Path(kCurrent), old, 0755);
  auto counting = std::make_shared<FailingFS>(fs);
  auto installer = Installer(counting);
  // With no check given, the previous executable must still be kept.
  ASSERT_TRUE(installer->Install(base::AsBytes("new executable"), nullptr));
  EXPECT_EQ(ReadText(Path(kPrev)), old);
  ASSERT_TRUE(installer->Restore());
  EXPECT_EQ(ReadText(Path(kCurrent)), old);
  EXPECT_EQ(ModeOf(kCurrent), 0755u);
  // Covers the install and the restore together, since both went through this wrapper.
  EXPECT_EQ(counting->Count(FsOp::kReadFile), 0);
  ExpectNoTempFiles();
}

TEST_F(FileInstallerTest, RestoreWithoutPreviousExecutable) {
  base::Status status = Installer()->Restore();
  ASSERT_FALSE(status);
  EXPECT_TRUE(status.error().SameNode(ErrNoPreviousBinary));
  EXPECT_EQ(status.error().Text(), "update: no previous binary to restore");
  EXPECT_EQ(ReadText(Path(kCurrent)), "old executable");

  WriteText(Path(kPrev), "previous", 0755);
  // Now the previous executable exists and its stat succeeds, but opening it fails. That must be
  // reported as a read error and not as a missing file.
  auto failing = std::make_shared<FailingFS>(fs);
  failing->FailNth(FsOp::kOpen, 1, base::Error("boom"));
  status = Installer(failing)->Restore();
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().Text(), "read previous binary: boom");
  EXPECT_EQ(ReadText(Path(kCurrent)), "old executable");
}

// A killed update or rollback leaves its temporary files, each as large as
// the executable; the next install or restore removes them, and nothing
// else, from both directories.
TEST_F(FileInstallerTest, LeftoversOfKilledRunsGoBeforeTheNextWrite) {
  struct Case {
    std::string name;
    std::function<base::Status(FileInstaller&)> run;
    std::string current;
  };
  const std::vector<Case> cases = {
      {"install",
       [](FileInstaller& i) {
         return i.Install(base::AsBytes("new executable"),
                          [](const std::string&) { return base::Ok(); });
       },
       "new executable"},
      {"restore", [](FileInstaller& i) { return i.Restore(); }, "previous executable"},
  };
  const std::string bin = Path("/usr/local/bin");
  const std::string lib = Path(std::string(platform::kPreviousExecutableDir));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Written anew in each round, because the install round puts its own old executable there.
    WriteText(Path(kPrev), "previous executable", 0755);
    // The two modes are those a temporary file has before and after its chmod, so a run killed at
    // either point is covered.
    WriteText(bin + "/.quorlet-update-12345678901234567890", "cut short", 0600);
    WriteText(bin + "/.quorlet-update-7", "cut short", 0755);
    WriteText(lib + "/.quorlet-update-99", "cut short", 0600);
    // Not leftovers of an update.
    WriteText(bin + "/tool", "another program", 0755);
    // The name goes on after the digits here, and the next one lacks the leading dot.
    WriteText(bin + "/.quorlet-update-1.keep", "near miss", 0600);
    WriteText(bin + "/quorlet-update-2", "near miss", 0600);
    // The link and the directory have matching names but are not regular files, so they must stay.
    ASSERT_EQ(::symlink("tool", (bin + "/.quorlet-update-3").c_str()), 0);
    platform::testing::MakeDir(bin + "/.quorlet-update-4");
    ASSERT_TRUE(c.run(*Installer()));
    EXPECT_EQ(ReadText(Path(kCurrent)), c.current);
    EXPECT_EQ(Entries(bin), (std::vector<std::string>{".quorlet-update-1.keep", ".quorlet-update-3",
                                                      ".quorlet-update-4", "quorlet",
                                                      "quorlet-update-2", "tool"}));
    EXPECT_EQ(Entries(lib), std::vector<std::string>{"quorlet.prev"});
    EXPECT_EQ(ReadText(bin + "/tool"), "another program");
    // The next round makes the link and the directory again, and symlink fails on a name that
    // exists. Removing the link leaves the tool it points to.
    std::filesystem::remove(bin + "/.quorlet-update-3");
    std::filesystem::remove(bin + "/.quorlet-update-4");
  }
}

TEST_F(FileInstallerTest, BothPathsAreValidatedCurrentFirst) {
  struct Case {
    std::string current;
    std::string prev;
    std::string named;  // the path the refusal names
  };
  // A space, a relative path and a doubled slash are each refused. In the last case both paths are
  // bad and the error must name the current one, which shows the order.
  const Case cases[] = {
      {"/usr/local/bin/quorlet tool", kPrev, "/usr/local/bin/quorlet tool"},
      {"usr/local/bin/quorlet", kPrev, "usr/local/bin/quorlet"},
      {kCurrent, "/usr/local/lib/quorlet//quorlet.prev", "/usr/local/lib/quorlet//quorlet.prev"},
      {"/opt/q\xc3\xa9/quorlet", "/tmp/a b", "/opt/q\xc3\xa9/quorlet"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.current + " | " + c.prev);
    auto installer = NewFileInstaller(fs, c.current, c.prev);
    ASSERT_FALSE(installer.has_value());
    EXPECT_TRUE(base::Is(installer.error(), platform::kErrInvalidExecutablePath));
    // The path is looked for in its quoted form, as %q writes it.
    EXPECT_NE(installer.error().Text().find(base::Format("%q", c.named)), std::string::npos)
        << installer.error().Text();
  }
}

}  // namespace
}  // namespace quorlet::node::update
