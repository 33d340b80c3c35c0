/*
 * Lists what lies under a directory as records for the archive, and works out the directory names
 * that go with them. A recursive walk collects the entries, then a sort puts directories ahead of
 * files. A link that would become a record fails the whole listing, while files that vanish during
 * the walk are passed over.
 */
#include <algorithm>

#include "base/format.h"
#include "node/platform/errors.h"
#include "node/uninstall/backup.h"

namespace quorlet::node::uninstall {
namespace {

// The stores' temporary files: whole only once renamed, so never records.
bool IsTemporary(std::string_view name) { return name.ends_with(".tmp"); }

base::Status Walk(platform::FS& fs, const std::string& dir, const std::string& prefix,
                  std::vector<RecordFile>& out) {
  auto entries = fs.ReadDir(dir);
  if (!entries) {
    if (base::Is(entries.error(), base::kErrNotExist)) return base::Ok();
    return base::Fail(base::Errorf("read dir %s: %w", dir, entries.error()));
  }
  for (const platform::DirEntry& entry : *entries) {
    const std::string name = prefix + entry.name;
    const std::string path = dir + "/" + entry.name;
    if (entry.type == platform::FileType::kDirectory) {
      // Children go in before their directory; the sort in RecordFiles puts that right. With
      // prefix "state/", file b in directory a is named "state/a/b".
      Q_TRY(Walk(fs, path, name + "/", out));
      out.push_back({.path = path, .name = name, .size = 0, .dir = true});
      continue;
    }
    // Tested after the directory branch, so a directory named x.tmp is still walked.
    if (IsTemporary(entry.name)) continue;
    auto info = fs.Lstat(path);
    if (!info) {
      // Gone since the listing: a store replaced or dropped it.
      if (base::Is(info.error(), base::kErrNotExist)) continue;
      return base::Fail(base::Errorf("lstat %s: %w", path, info.error()));
    }
    if (info->IsSymlink()) {
      return base::Fail(base::Errorf("%w: %s", platform::kErrSymlinkDetected, path));
    }
    // Sockets, pipes and devices are left out without an error.
    if (info->type == platform::FileType::kRegular) {
      out.push_back({.path = path, .name = name, .size = info->size, .dir = false});
    }
  }
  return base::Ok();
}

}  // namespace

base::Result<std::vector<RecordFile>> RecordFiles(platform::FS& fs, const std::string& dir,
                                                  std::string_view prefix) {
  std::vector<RecordFile> records;
  auto info = fs.Lstat(dir);
  if (!info) {
    if (base::Is(info.error(), base::kErrNotExist)) return records;
    return base::Fail(base::Errorf("lstat %s: %w", dir, info.error()));
  }
  // Read as root: a link here would bring another tree into the archive.
  if (info->IsSymlink()) {
    return base::Fail(base::Errorf("%w: %s", platform::kErrSymlinkDetected, dir));
  }
  Q_TRY(Walk(fs, dir, std::string(prefix), records));
  std::stable_sort(records.begin(), records.end(), [](const RecordFile& a, const RecordFile& b) {
    // With directories first and names in byte order, a parent precedes its children: "state" is a
    // prefix of "state/a" and so sorts lower.
    if (a.dir != b.dir) return a.dir;
    return a.name < b.name;
  });
  return records;
}

std::set<std::string> DirectorySet(const std::vector<RecordFile>& records) {
  std::set<std::string> dirs{"exec"};
  for (const RecordFile& record : records) {
    // "state/a/b" adds only "state/a"; "state" comes in through the record of the directory
    // "state/a" itself.
    const size_t slash = record.name.rfind('/');
    if (slash != std::string::npos) dirs.insert(record.name.substr(0, slash));
  }
  return dirs;
}

}  // namespace quorlet::node::uninstall
