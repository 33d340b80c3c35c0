// What an update does to the executable: replace it with a new release,
// keeping the one it replaces, and put that one back.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/bytes.h"
#include "base/result.h"
#include "node/platform/fs.h"

namespace quorlet::node::update {

// Vets the new executable, complete and executable at temp_path (a path of
// the operating system), before it replaces the current one; a failure
// installs nothing.
using NewExecutableCheck = std::function<base::Status(const std::string& temp_path)>;

class Installer {
 public:
  virtual ~Installer() = default;
  // Once `check` accepted the new executable, keeps the current one as the
  // previous one and puts the new one in its place.
  virtual base::Status Install(base::ByteView new_executable, const NewExecutableCheck& check) = 0;
  // Puts the previous executable back; the previous one stays as it is.
  virtual base::Status Restore() = 0;
};

// The executables as files. Each is replaced whole through a flushed
// temporary file ".quorlet-update-*" beside it and left with mode 0755;
// the one kept and the one put back are copied, never held in memory;
// Install and Restore first remove the temporary files that killed runs
// left in both directories.
class FileInstaller final : public Installer {
 public:
  FileInstaller(std::shared_ptr<platform::FS> fs, std::string current_path, std::string prev_path)
      : fs_(std::move(fs)),
        current_path_(std::move(current_path)),
        prev_path_(std::move(prev_path)) {}

  base::Status Install(base::ByteView new_executable, const NewExecutableCheck& check) override;
  // ErrNoPreviousBinary when there is no previous executable.
  base::Status Restore() override;

 private:
  void RemoveLeftovers();
  base::Status AtomicWrite(const std::string& path, const base::ContentWriter& write,
                           const NewExecutableCheck& check);

  std::shared_ptr<platform::FS> fs_;
  std::string current_path_;  // the running executable
  std::string prev_path_;     // where the executable an update replaces is kept
};

// Both paths must pass ValidateExecPath, the current one first; its error
// comes back unchanged.
base::Result<std::shared_ptr<FileInstaller>> NewFileInstaller(std::shared_ptr<platform::FS> fs,
                                                              std::string current_path,
                                                              std::string prev_path);

}  // namespace quorlet::node::update
