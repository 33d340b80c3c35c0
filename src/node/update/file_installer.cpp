#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "base/format.h"
#include "base/fs.h"
#include "node/platform/stale_temps.h"
#include "node/platform/temp_name.h"
#include "node/platform/units.h"
#include "node/update/errors.h"
#include "node/update/installer.h"

namespace quorlet::node::update {

namespace {

constexpr std::string_view kTempPattern = ".quorlet-update-*";

base::Error WriteFailure(const base::ReplaceFailure& failure) {
  switch (failure.step) {
    case base::ReplaceStep::kOpenDir:
    case base::ReplaceStep::kCreate:
      return base::Errorf("create temp file: %w", failure.cause);
    case base::ReplaceStep::kWrite:
      return base::Errorf("write temp file: %w", failure.cause);
    case base::ReplaceStep::kChmod:
      return base::Errorf("chmod temp file: %w", failure.cause);
    case base::ReplaceStep::kSync:
      return base::Errorf("sync temp file: %w", failure.cause);
    case base::ReplaceStep::kClose:
      return base::Errorf("close temp file: %w", failure.cause);
    case base::ReplaceStep::kRename:
      return base::Errorf("rename into place: %w", failure.cause);
    case base::ReplaceStep::kCheck:  // the caller's own verdict
    case base::ReplaceStep::kChown:  // neither owner nor directory flush is asked for
    case base::ReplaceStep::kSyncDir:
      break;
  }
  return failure.cause;
}

// Writes the bytes as they are.
base::ContentWriter BytesOf(base::ByteView data) {
  return [data](base::TempFile& file) { return file.Write(data); };
}

// Copies the open executable, named `path` in errors, without holding it.
base::ContentWriter CopyOf(int from, const std::string& path) {
  return [from, &path](base::TempFile& file) -> base::Status {
    struct stat st;
    if (::fstat(from, &st) != 0) return base::Fail(base::PathError("stat", path, errno));
    if (const int err = base::CopyRange(from, 0, st.st_size, file.Fd())) {
      return base::Fail(base::PathError("copy", path, err));
    }
    return base::Ok();
  };
}

}  // namespace

base::Result<std::shared_ptr<FileInstaller>> NewFileInstaller(std::shared_ptr<platform::FS> fs,
                                                              std::string current_path,
                                                              std::string prev_path) {
  Q_TRY(platform::ValidateExecPath(current_path));
  Q_TRY(platform::ValidateExecPath(prev_path));
  return std::make_shared<FileInstaller>(std::move(fs), std::move(current_path),
                                         std::move(prev_path));
}

void FileInstaller::RemoveLeftovers() {
  for (const std::string* path : {&current_path_, &prev_path_}) {
    platform::RemoveStaleTemps(*fs_, base::DirName(*path), kTempPattern);
  }
}

base::Status FileInstaller::Install(base::ByteView new_executable,
                                    const NewExecutableCheck& check) {
  RemoveLeftovers();
  if (auto info = fs_->Stat(current_path_); !info) {
    return base::Fail(base::Errorf("stat current binary: %w", info.error()));
  }
  auto current = fs_->Open(current_path_);
  if (!current) return base::Fail(base::Errorf("read current binary: %w", current.error()));
  // The previous executable is kept only once the new one is accepted, so
  // that a refused release leaves the rollback target as it was.
  return AtomicWrite(
      current_path_, BytesOf(new_executable), [&](const std::string& temp_path) -> base::Status {
        if (check) Q_TRY(check(temp_path));
        return AtomicWrite(prev_path_, CopyOf(current->Get(), current_path_), nullptr);
      });
}

base::Status FileInstaller::Restore() {
  RemoveLeftovers();
  if (!fs_->Stat(prev_path_)) return base::Fail(ErrNoPreviousBinary);
  auto previous = fs_->Open(prev_path_);
  if (!previous) return base::Fail(base::Errorf("read previous binary: %w", previous.error()));
  return AtomicWrite(current_path_, CopyOf(previous->Get(), prev_path_), nullptr);
}

// Both paths were validated, so they are clean and absolute and the
// directory is all but the last element.
base::Status FileInstaller::AtomicWrite(const std::string& path, const base::ContentWriter& write,
                                        const NewExecutableCheck& check) {
  const std::string dir = base::DirName(path);
  if (auto made = fs_->MkdirAll(dir, 0755); !made) {
    return base::Fail(base::Errorf("create directory %s: %w", dir, made.error()));
  }
  // The name the temporary file was last given, for the check to run it
  // by: it lies beside the target under the file system's root.
  auto temp_name = std::make_shared<std::string>();
  base::ReplaceOptions options{
      .temp_name = [temp_name](int) -> base::Result<std::string> {
        Q_ASSIGN_OR_RETURN(*temp_name, platform::TempName(kTempPattern));
        return *temp_name;
      },
      .create_mode = 0600,
      .mode = 0755,
      .sync_file = true,
  };
  if (check) {
    options.before_rename = [&] {
      return check(base::DirName(fs_->Resolve(path)) + "/" + *temp_name);
    };
  }
  auto replaced = fs_->ReplaceFile(path, write, options);
  if (!replaced) return base::Fail(WriteFailure(replaced.error()));
  return base::Ok();
}

}  // namespace quorlet::node::update
