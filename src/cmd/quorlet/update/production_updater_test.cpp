/*
 * Tests the updater built by NewProductionUpdater, and the two path functions, with real files,
 * links and downloads. ServeRelease puts a signed test release on a local server, and the updater
 * runs up to the install. There it stops, because the test binary lies outside the test root, so
 * an install error is the sign that the download and the signature check went through. The last
 * test does the same through a child process and reads its error output.
 */
#include "cmd/quorlet/update/production_updater.h"

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "base/testing/temp_dir.h"
#include "cmd/quorlet/builtin_endpoints.h"
#include "cmd/quorlet/testing/child_process.h"
#include "cmd/quorlet/testing/command_harness.h"
#include "node/platform/http/testing/test_server.h"
#include "node/platform/testing/fake_host.h"
#include "node/platform/testing/files.h"
#include "node/update/errors.h"
#include "node/update/installer.h"
#include "node/update/testing/test_release.h"

namespace quorlet::cmd {
namespace {

using node::platform::http::testing::Answer;
using node::platform::http::testing::RecordedRequest;
using node::platform::http::testing::TestServer;
using node::platform::testing::LstatOf;
using node::platform::testing::ReadText;
using node::platform::testing::WriteText;

// Serves `release`: its listing at /latest, its assets below /d; null when
// the server did not start.
std::unique_ptr<TestServer> ServeRelease(const node::update::testing::TestRelease& release) {
  // The listing needs the server's URL, which is known once Start has returned. The handler
  // therefore shares this string and reads it at each request, after it has been filled in below.
  auto base_url = std::make_shared<std::string>();
  auto started = TestServer::Start([release, base_url](const RecordedRequest& request) {
    if (request.target == "/latest") return Answer("200 OK", release.Listing(*base_url));
    if (request.target == "/d/checksums.txt") return Answer("200 OK", release.checksums);
    if (request.target == "/d/checksums.txt.minisig") return Answer("200 OK", release.signature);
    // Any target not named above gets the archive, even a wrong one, so the tests count requests
    // as well.
    return Answer("200 OK", release.archive);
  });
  if (!started) return nullptr;
  *base_url = (*started)->URL("/d");
  return std::move(*started);
}

TEST(CurrentExecPath, IsTheRunningExecutableWithoutLinks) {
  auto path = CurrentExecPath();
  ASSERT_TRUE(path.has_value()) << path.error().Text();
  EXPECT_EQ(*path, std::filesystem::canonical("/proc/self/exe").string());
  // Ties the test to the name of its own binary; renaming the build target means changing this
  // suffix.
  EXPECT_TRUE(path->ends_with("/quorlet_cmd_update_test")) << *path;
}

// Run through a symbolic link, the update replaces the link's target.
TEST(ResolveLinks, LinkTargetIsReplacedNotTheLink) {
  base::testing::TempDir root;
  auto fs = node::platform::testing::RootedFS(root);
  const std::string target = fs->Resolve("/opt/quorlet/quorlet-1.4.0");
  const std::string link = fs->Resolve("/usr/local/bin/quorlet");
  WriteText(target, "old executable", 0755);
  std::filesystem::create_directories(std::filesystem::path(link).parent_path());
  // The link is relative so that it stays inside the temporary tree: three steps up from
  // usr/local/bin reach the tree's top. An absolute /opt/... would lead to the host's own
  // directory.
  std::filesystem::create_symlink("../../../opt/quorlet/quorlet-1.4.0", link);

  const std::string resolved = ResolveLinks(link);
  // realpath also resolves links in the temporary directory's own path, so this equality needs a
  // directory whose path has none.
  EXPECT_EQ(resolved, target);
  // The resolved path already carries the tree's prefix, while the path for the old executable is
  // given as the host would see it.
  auto installer = node::update::NewFileInstaller(fs, resolved, "/usr/local/lib/quorlet/quorlet.prev");
  ASSERT_TRUE(installer.has_value()) << installer.error().Text();
  ASSERT_TRUE((*installer)->Install(base::AsBytes("new executable"),
                                    [](const std::string&) { return base::Ok(); }));

  auto st = LstatOf(link);
  ASSERT_TRUE(st.has_value());
  // LstatOf looks at the link itself and ReadText follows it; together they show that the link
  // stayed and its target changed.
  EXPECT_TRUE(S_ISLNK(st->st_mode));
  EXPECT_EQ(ReadText(link), "new executable");
  EXPECT_EQ(ReadText(fs->Resolve("/usr/local/lib/quorlet/quorlet.prev")), "old executable");

  // realpath fails on a missing file, which takes the fallback branch.
  EXPECT_EQ(ResolveLinks(root.Join("missing")), root.Join("missing"));
}

// The test host's updater stays inside its tree: the running test binary
// lies outside it, so the install stops before anything is written.
TEST(NewProductionUpdater, StaysUnderTheTestRoot) {
  testing::CommandHarness cli;
  auto updater = NewProductionUpdater(cli.Env());
  ASSERT_TRUE(updater.has_value()) << updater.error().Text();
  // The harness starts without a release key, and the update is refused for that alone.
  node::update::UpdateResult no_key = (*updater)->Update(base::Context());
  ASSERT_FALSE(no_key.status);
  EXPECT_TRUE(no_key.status.error().SameNode(node::update::ErrNoPublicKey));

  const node::update::testing::TestRelease release =
      node::update::testing::MakeTestRelease("v999.0.0", "new executable");
  std::unique_ptr<TestServer> server = ServeRelease(release);
  ASSERT_TRUE(server);
  cli.Env().endpoints.release_url = server->URL("/latest");
  cli.Env().endpoints.release_key = node::update::testing::TestPublicKey();
  // NewProductionUpdater reads the endpoints when it is called, so a new updater is built after
  // they change.
  updater = NewProductionUpdater(cli.Env());
  ASSERT_TRUE(updater.has_value());
  node::update::UpdateResult result = (*updater)->Update(base::Context());
  ASSERT_FALSE(result.status);
  const std::string exe = std::filesystem::canonical("/proc/self/exe").string();
  // The root is put in front of the executable's path: with root /tmp/r and binary /build/t, the
  // stat goes to /tmp/r/build/t, which does not exist.
  EXPECT_EQ(result.status.error().Text(),
            "install new binary: stat current binary: stat " + exe + ": stat " + cli.Root() + exe +
                ": no such file or directory");
  // Listing, archive, checksums and signature: the failure came after all four were fetched.
  EXPECT_EQ(server->Requests().size(), 4u);
  // Neither a restart nor a run of the new executable reached the runner.
  EXPECT_TRUE(cli.Runner().calls.empty());
}

// A build configured with -DQUORLET_RELEASE_KEY=<the test key line>, as the
// first build of scripts/test is, gives the shipped executable's endpoints
// that key, and its updater accepts a release signed with it.
TEST(NewProductionUpdater, BuiltinKeyVerifiesReleasesSignedWithIt) {
  const std::string key = BuiltinEndpoints().release_key;
  if (key != node::update::testing::TestPublicKey()) {
    GTEST_SKIP() << "built with release key '" << key << "', not the test key";
  }
  const node::update::testing::TestRelease release =
      node::update::testing::MakeTestRelease("v999.0.0", "new executable");
  std::unique_ptr<TestServer> server = ServeRelease(release);
  ASSERT_TRUE(server);
  testing::CommandHarness cli;
  // The whole set is taken over and just the URL redirected below, so the key in use is the
  // built-in one.
  cli.Env().endpoints = BuiltinEndpoints();
  cli.Env().endpoints.release_url = server->URL("/latest");
  auto updater = NewProductionUpdater(cli.Env());
  ASSERT_TRUE(updater.has_value()) << updater.error().Text();
  // Verified and extracted: only the install, outside the test root, fails.
  node::update::UpdateResult result = (*updater)->Update(base::Context());
  ASSERT_FALSE(result.status);
  EXPECT_TRUE(result.status.error().Text().starts_with("install new binary: "))
      << result.status.error().Text();
  EXPECT_EQ(server->Requests().size(), 4u);

  // The same release under another signature is refused.
  node::update::testing::TestRelease forged = release;
  // The extra newline leaves the checksum lines as they were but changes the signed bytes, so the
  // refusal can come from the signature alone.
  forged.checksums += "\n";
  server = ServeRelease(forged);
  ASSERT_TRUE(server);
  // The forged release has its own server, so the URL is taken again before the updater is
  // rebuilt.
  cli.Env().endpoints.release_url = server->URL("/latest");
  updater = NewProductionUpdater(cli.Env());
  ASSERT_TRUE(updater.has_value());
  result = (*updater)->Update(base::Context());
  ASSERT_FALSE(result.status);
  EXPECT_TRUE(base::Is(result.status.error(), node::update::ErrSignature))
      << result.status.error().Text();
}

// The test executable takes the release endpoint and key from its
// environment; it runs from the build tree, outside its root, so nothing
// is installed.
TEST(RootedExecutable, TakesTheTestReleaseURLAndKey) {
  // Without root the command ends at its root check and never gets to the key or the server.
  if (::geteuid() != 0) GTEST_SKIP() << "update needs root";
  const node::update::testing::TestRelease release =
      node::update::testing::MakeTestRelease("v999.0.0", "new executable");
  std::unique_ptr<TestServer> server = ServeRelease(release);
  ASSERT_TRUE(server);
  base::testing::TempDir root;
  auto run = [&](std::vector<std::string> extra_env) {
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "LANG=C", "QUORLET_TEST_ROOT=" + root.Path(),
                                    "QUORLET_TEST_RELEASE_URL=" + server->URL("/latest")};
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    testing::ChildProcess child({QUORLET_ROOTED_EXECUTABLE, "update"}, env);
    // Both runs pass the argument and root checks and fail in the update itself, hence the same
    // exit code.
    EXPECT_EQ(child.Wait(), 1);
    return child.Stderr();
  };
  EXPECT_EQ(run({}), "Update failed: update: no embedded release public key\n");
  // A missing key is noticed before the listing is asked for.
  EXPECT_TRUE(server->Requests().empty());

  const std::string err = run({"QUORLET_TEST_RELEASE_KEY=" + node::update::testing::TestPublicKey()});
  // The rest of the message holds paths that depend on the build tree, so just its start is
  // compared.
  EXPECT_TRUE(err.starts_with("Update failed: install new binary: stat current binary: ")) << err;
  // The server is shared by both runs; as the first sent nothing, all four requests belong to the
  // second.
  EXPECT_EQ(server->Requests().size(), 4u);
}

}  // namespace
}  // namespace quorlet::cmd
