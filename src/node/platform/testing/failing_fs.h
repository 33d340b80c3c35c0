// An FS that passes every call to another one, except the chosen calls,
// which fail with a given error: how a test makes one step of a host
// operation fail. A test may also change the files before a chosen call,
// and have Lstat show files as other accounts own them.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "node/platform/fs.h"

namespace quorlet::node::platform::testing {

enum class FsOp {
  kChmod,
  kChown,
  kCreateTemp,
  kLstat,
  kMkdirAll,
  kOpen,
  kReadDir,
  kReadFile,
  kReadRegularFile,
  kRemove,
  kRemoveAll,
  kRename,
  kRenameNoReplace,
  kReplaceFile,
  kStat,
  kSyncDir,
  kWriteFile,
};

class FailingFS final : public FS {
 public:
  explicit FailingFS(std::shared_ptr<FS> inner) : inner_(std::move(inner)) {}

  // The nth call (counting from 1) of op fails with err and does nothing.
  // A failing ReplaceFile reports the step kWrite; see FailNthReplace.
  void FailNth(FsOp op, int nth, base::Error err);
  // The nth ReplaceFile fails at `step`. Before the rename the inner FS
  // writes the temporary file and drops it again, the target untouched;
  // at kSyncDir the target is replaced and then the failure reported.
  void FailNthReplace(int nth, base::ReplaceStep step, base::Error err);
  // Runs `action` when the nth call of op arrives, before the call goes on:
  // how a test changes the files between two calls.
  void BeforeNth(FsOp op, int nth, std::function<void()> action);
  // Lstat of path, given as the caller or as the inner FS names it,
  // reports these owner, group and mode bits in place of the file's: how a
  // test shows a file as another account's without being root.
  void ReportOwner(std::string_view path, uid_t uid, mode_t perm, bool sticky = false,
                   gid_t gid = 0);
  // The calls of op so far.
  int Count(FsOp op) const;
  // The path of each call of op so far, in call order (the source of a
  // rename, the directory of a temporary file).
  std::vector<std::string> Paths(FsOp op) const;

  base::Status Chmod(const std::string& path, mode_t mode) override;
  base::Status Chown(const std::string& path, uid_t uid, gid_t gid) override;
  base::Result<std::unique_ptr<TempFile>> CreateTemp(const std::string& dir,
                                                     std::string_view pattern) override;
  base::Result<FileInfo> Lstat(const std::string& path) override;
  base::Status MkdirAll(const std::string& path, mode_t mode) override;
  base::Result<base::UniqueFd> Open(const std::string& path) override;
  base::Result<std::vector<DirEntry>> ReadDir(const std::string& path) override;
  base::Result<std::string> ReadFile(const std::string& path) override;
  base::Result<std::string> ReadRegularFile(const std::string& path, size_t max_bytes) override;
  base::Status Remove(const std::string& path) override;
  base::Status RemoveAll(const std::string& path) override;
  base::Status Rename(const std::string& from, const std::string& to) override;
  base::Status RenameNoReplace(const std::string& from, const std::string& to) override;
  // Either form of ReplaceFile counts as a kReplaceFile call.
  base::ReplaceResult ReplaceFile(const std::string& path, std::string_view data,
                                  const base::ReplaceOptions& options) override;
  base::ReplaceResult ReplaceFile(const std::string& path, const base::ContentWriter& write,
                                  const base::ReplaceOptions& options) override;
  std::string Resolve(std::string_view path) const override { return inner_->Resolve(path); }
  base::Result<FileInfo> Stat(const std::string& path) override;
  base::Status SyncDir(const std::string& path) override;
  base::Status WriteFile(const std::string& path, std::string_view data, mode_t mode) override;

 private:
  struct Planned {
    int nth;
    base::Error err;
    base::ReplaceStep step;
  };
  struct Owner {
    uid_t uid;
    mode_t perm;
    bool sticky;
    gid_t gid;
  };
  // The planned failure of this call of op at path, if any; counts and
  // records the call.
  std::optional<Planned> Next(FsOp op, const std::string& path);

  std::shared_ptr<FS> inner_;
  mutable std::mutex mu_;
  std::multimap<FsOp, Planned> plans_;  // guarded by mu_
  std::multimap<FsOp, std::pair<int, std::function<void()>>> actions_;  // guarded by mu_
  std::map<FsOp, std::vector<std::string>> paths_;  // guarded by mu_
  std::map<std::string, Owner> owners_;  // by resolved path; guarded by mu_
};

}  // namespace quorlet::node::platform::testing
