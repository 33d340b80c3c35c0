/*
 * Counts and records each file operation, then lets it fail as planned or hands it to the wrapped
 * FS. Each operation goes through Next, which gives the call its number, runs the actions due and
 * returns the matching plan, if any. A plan ends the call before the wrapped FS sees it, except in
 * ReplaceFile, which still runs a real replacement. Numbers count from the first call on this
 * object, so a plan added after its call has passed never takes effect. One mutex guards the
 * shared records, but it is released while actions run.
 */
#include "node/platform/testing/failing_fs.h"

namespace quorlet::node::platform::testing {

void FailingFS::FailNth(FsOp op, int nth, base::Error err) {
  std::lock_guard lock(mu_);
  // Several plans for one op can stand side by side. Only ReplaceFile reads the step; the other
  // operations use just the error.
  plans_.insert({op, Planned{nth, std::move(err), base::ReplaceStep::kWrite}});
}

void FailingFS::FailNthReplace(int nth, base::ReplaceStep step, base::Error err) {
  std::lock_guard lock(mu_);
  plans_.insert({FsOp::kReplaceFile, Planned{nth, std::move(err), step}});
}

void FailingFS::BeforeNth(FsOp op, int nth, std::function<void()> action) {
  std::lock_guard lock(mu_);
  actions_.insert({op, {nth, std::move(action)}});
}

void FailingFS::ReportOwner(std::string_view path, uid_t uid, mode_t perm, bool sticky,
                            gid_t gid) {
  std::lock_guard lock(mu_);
  // The resolved path is the key, so Lstat finds the entry whichever form of the path either
  // caller used. A second report for the same file replaces the first.
  owners_[inner_->Resolve(path)] = Owner{uid, perm, sticky, gid};
}

int FailingFS::Count(FsOp op) const {
  std::lock_guard lock(mu_);
  auto it = paths_.find(op);
  return it == paths_.end() ? 0 : static_cast<int>(it->second.size());
}

std::vector<std::string> FailingFS::Paths(FsOp op) const {
  std::lock_guard lock(mu_);
  auto it = paths_.find(op);
  return it == paths_.end() ? std::vector<std::string>{} : it->second;
}

// Recording comes first, so calls that go on to fail are counted as well. The plan is returned as
// a copy, which stays valid after the lock is gone.
std::optional<FailingFS::Planned> FailingFS::Next(FsOp op, const std::string& path) {
  std::vector<std::function<void()>> due;
  int call;
  {
    std::lock_guard lock(mu_);
    std::vector<std::string>& calls = paths_[op];
    calls.push_back(path);
    // The size after the push is the call's number: the first call of op gets 1. It is kept in a
    // local, so if the action for call 2 makes the same kind of call, that one becomes 3 and this
    // one stays 2.
    call = static_cast<int>(calls.size());
    auto [first, last] = actions_.equal_range(op);
    for (auto it = first; it != last; ++it) {
      // Copied out, because the map may change once the lock is released.
      if (it->second.first == call) due.push_back(it->second.second);
    }
  }
  // Outside the lock: an action may call this FS itself.
  for (const auto& action : due) action();
  // Plans are looked up only after the actions ran, so an action can still plan the failure of the
  // very call it precedes. If two plans name the same call, the one added first wins.
  std::lock_guard lock(mu_);
  auto [begin, end] = plans_.equal_range(op);
  for (auto it = begin; it != end; ++it) {
    if (it->second.nth == call) return it->second;
  }
  return std::nullopt;
}

base::Status FailingFS::Chmod(const std::string& path, mode_t mode) {
  if (auto plan = Next(FsOp::kChmod, path)) return base::Fail(plan->err);
  return inner_->Chmod(path, mode);
}

base::Status FailingFS::Chown(const std::string& path, uid_t uid, gid_t gid) {
  if (auto plan = Next(FsOp::kChown, path)) return base::Fail(plan->err);
  return inner_->Chown(path, uid, gid);
}

base::Result<std::unique_ptr<TempFile>> FailingFS::CreateTemp(const std::string& dir,
                                                              std::string_view pattern) {
  if (auto plan = Next(FsOp::kCreateTemp, dir)) return base::Fail(plan->err);
  return inner_->CreateTemp(dir, pattern);
}

base::Result<FileInfo> FailingFS::Lstat(const std::string& path) {
  if (auto plan = Next(FsOp::kLstat, path)) return base::Fail(plan->err);
  auto info = inner_->Lstat(path);
  std::lock_guard lock(mu_);
  // Only a successful result is altered: a reported owner does not make a missing file appear.
  // Stat does not consult these entries.
  if (auto owner = owners_.find(inner_->Resolve(path)); info && owner != owners_.end()) {
    info->perm = owner->second.perm;
    info->sticky = owner->second.sticky;
    info->uid = owner->second.uid;
    info->gid = owner->second.gid;
  }
  return info;
}

base::Status FailingFS::MkdirAll(const std::string& path, mode_t mode) {
  if (auto plan = Next(FsOp::kMkdirAll, path)) return base::Fail(plan->err);
  return inner_->MkdirAll(path, mode);
}

base::Result<base::UniqueFd> FailingFS::Open(const std::string& path) {
  if (auto plan = Next(FsOp::kOpen, path)) return base::Fail(plan->err);
  return inner_->Open(path);
}

base::Result<std::vector<DirEntry>> FailingFS::ReadDir(const std::string& path) {
  if (auto plan = Next(FsOp::kReadDir, path)) return base::Fail(plan->err);
  return inner_->ReadDir(path);
}

base::Result<std::string> FailingFS::ReadFile(const std::string& path) {
  if (auto plan = Next(FsOp::kReadFile, path)) return base::Fail(plan->err);
  return inner_->ReadFile(path);
}

base::Result<std::string> FailingFS::ReadRegularFile(const std::string& path, size_t max_bytes) {
  if (auto plan = Next(FsOp::kReadRegularFile, path)) return base::Fail(plan->err);
  return inner_->ReadRegularFile(path, max_bytes);
}

base::Status FailingFS::Remove(const std::string& path) {
  if (auto plan = Next(FsOp::kRemove, path)) return base::Fail(plan->err);
  return inner_->Remove(path);
}

base::Status FailingFS::RemoveAll(const std::string& path) {
  if (auto plan = Next(FsOp::kRemoveAll, path)) return base::Fail(plan->err);
  return inner_->RemoveAll(path);
}

base::Status FailingFS::Rename(const std::string& from, const std::string& to) {
  if (auto plan = Next(FsOp::kRename, from)) return base::Fail(plan->err);
  return inner_->Rename(from, to);
}

base::Status FailingFS::RenameNoReplace(const std::string& from, const std::string& to) {
  if (auto plan = Next(FsOp::kRenameNoReplace, from)) return base::Fail(plan->err);
  return inner_->RenameNoReplace(from, to);
}

base::ReplaceResult FailingFS::ReplaceFile(const std::string& path, std::string_view data,
                                           const base::ReplaceOptions& options) {
  // Forwards to the other form without calling Next here, so the replacement is counted once. The
  // view in the lambda needs to last only for this call.
  return ReplaceFile(
      path, [data](base::TempFile& file) { return file.Write(base::AsBytes(data)); }, options);
}

base::ReplaceResult FailingFS::ReplaceFile(const std::string& path,
                                           const base::ContentWriter& write,
                                           const base::ReplaceOptions& options) {
  auto plan = Next(FsOp::kReplaceFile, path);
  if (!plan) return inner_->ReplaceFile(path, write, options);
  const base::ReplaceFailure failure{plan->step, plan->err};
  // A directory sync comes after the rename, so the target has to be replaced for real first. If
  // that replacement fails by itself, its own failure is returned instead of the planned one.
  if (plan->step == base::ReplaceStep::kSyncDir) {
    if (auto replaced = inner_->ReplaceFile(path, write, options); !replaced) return replaced;
    return std::unexpected(failure);
  }
  base::ReplaceOptions stopped = options;
  // For any other step the replacement is stopped at the last point before the rename. The
  // caller's hook still runs first, so its side effects happen as in a normal call.
  stopped.before_rename = [caller = options.before_rename, err = plan->err]() -> base::Status {
    if (caller) Q_TRY(caller());
    return base::Fail(err);
  };
  (void)inner_->ReplaceFile(path, write, stopped);
  // The inner result is dropped because it would name the step where the hook stopped it, while
  // the test asked for plan->step.
  return std::unexpected(failure);
}

base::Result<FileInfo> FailingFS::Stat(const std::string& path) {
  if (auto plan = Next(FsOp::kStat, path)) return base::Fail(plan->err);
  return inner_->Stat(path);
}

base::Status FailingFS::SyncDir(const std::string& path) {
  if (auto plan = Next(FsOp::kSyncDir, path)) return base::Fail(plan->err);
  return inner_->SyncDir(path);
}

base::Status FailingFS::WriteFile(const std::string& path, std::string_view data, mode_t mode) {
  if (auto plan = Next(FsOp::kWriteFile, path)) return base::Fail(plan->err);
  return inner_->WriteFile(path, data, mode);
}

}  // namespace quorlet::node::platform::testing
