/*
 * Checks ResolveUnder on strings alone, without touching a file, and checks that the host path
 * constants agree with each other. Most of those constants are written out in full, so a changed
 * directory does not carry over to the files in it; the last test catches such a mismatch.
 */
#include "node/platform/paths/resolve_under.h"

#include <string>

#include <gtest/gtest.h>

#include "base/fs.h"
#include "node/platform/paths/host_paths.h"

namespace quorlet::node::platform {
namespace {

// The path is cleaned before it is compared with the root, so /srv/t/../x counts as /srv/x, which
// is outside, and lands at /srv/t/srv/x. The comparison also needs a "/" after the root: /srv/tx/a
// begins with the text /srv/t but does not lie under it.
TEST(ResolveUnder, PlacesPathsUnderTheRootOnce) {
  struct Case {
    std::string_view root;
    std::string_view path;
    std::string_view want;
  };
  const Case cases[] = {
      // The real root: the cleaned path itself.
      {"", "/etc/quorlet", "/etc/quorlet"},
      {"", "/etc/quorlet/", "/etc/quorlet"},
      {"", "/etc//quorlet/./x/..", "/etc/quorlet"},
      {"", "etc/x", "etc/x"},
      {"", "../x", "../x"},
      {"/", "/etc/quorlet/", "/etc/quorlet"},
      {"/", "/", "/"},
      {"/", "../x", "../x"},
      // A root directory.
      {"/srv/t", "/etc/quorlet", "/srv/t/etc/quorlet"},
      {"/srv/t", "/srv/t/etc/quorlet", "/srv/t/etc/quorlet"},
      {"/srv/t", "/srv/t", "/srv/t"},
      {"/srv/t", "/srv/t/", "/srv/t"},
      {"/srv/t", "/", "/srv/t"},
      {"/srv/t", "", "/srv/t"},
      {"/srv/t", "etc/x", "/srv/t/etc/x"},
      {"/srv/t", "/etc//quorlet/", "/srv/t/etc/quorlet"},
      {"/srv/t", "/srv/tx/a", "/srv/t/srv/tx/a"},
      {"/srv/t", "/srv", "/srv/t/srv"},
      // Nothing climbs out of the root.
      {"/srv/t", "../x", "/srv/t/x"},
      {"/srv/t", "../../etc/passwd", "/srv/t/etc/passwd"},
      {"/srv/t", "/../x", "/srv/t/x"},
      {"/srv/t", "/srv/t/../x", "/srv/t/srv/x"},
      // A root given with a trailing "/" is cleaned once.
      {"/srv/t/", "/etc/quorlet", "/srv/t/etc/quorlet"},
      {"/srv/t/", "/srv/t/etc/quorlet", "/srv/t/etc/quorlet"},
      {"/srv/t/", "/", "/srv/t"},
      {"/srv/t/", "../x", "/srv/t/x"},
      {"/srv//t/", "/srv/t/x", "/srv/t/x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ResolveUnder(c.root, c.path), c.want) << "root " << c.root << " path " << c.path;
  }
}

// Resolving twice must change nothing, since a path placed under the root here may pass through a
// file system with the same root. The root's trailing "/" must not matter either.
TEST(ResolveUnder, AResolvedPathResolvesToItself) {
  for (std::string_view path : {kNodeKeyPath, kSocketPath, kConfigPath, kInstalledExecutable}) {
    const std::string once = ResolveUnder("/srv/t", path);
    EXPECT_EQ(ResolveUnder("/srv/t", once), once);
    EXPECT_EQ(ResolveUnder("/srv/t/", once), once);
  }
}

TEST(HostPaths, EachFileLiesInItsDirectory) {
  struct Case {
    std::string_view path;
    std::string_view dir;
  };
  const Case cases[] = {
      {kNodeKeyPath, kStateDir},   {kNetDir, kStateDir},        {kExecDir, kStateDir},
      {kNetStatePath, kNetDir},    {kNetTrustPath, kNetDir},    {kExecSettingsPath, kExecDir},
      {kAuditDir, kExecDir},       {kMetricsDir, kExecDir},     {kSocketPath, kRuntimeDir},
      {kConfigPath, kConfigDir},   {kExecTrustPath, kExecDir},  {kLedgerPath, kExecDir},
      {kExecUnitPath, kUnitDir},   {kNetUnitPath, kUnitDir},
      {kPreviousExecutable, kPreviousExecutableDir},
  };
  for (const Case& c : cases) {
    // The constants must already be in clean form, or comparing them with resolved paths would
    // fail.
    EXPECT_EQ(base::CleanPath(c.path), c.path);
    EXPECT_EQ(base::DirName(c.path), c.dir) << c.path;
  }
  EXPECT_EQ(base::BaseName(kSocketPath), kSocketName);
  EXPECT_EQ(base::BaseName(kExecUnitPath), kExecUnit);
  EXPECT_EQ(base::BaseName(kNetUnitPath), kNetUnit);
  // This directory is cut from the executable's path at its last "/", which is at index 22, so the
  // first 22 characters remain.
  EXPECT_EQ(kPreviousExecutableDir, "/usr/local/lib/quorlet");
}

}  // namespace
}  // namespace quorlet::node::platform
