// The environment every dispatched command runs in: input and output
// streams, the file and child-process seams, the command line's paths, the
// clock, the effective user, the language variables and the loaded
// catalogue, with the operations that print catalogue messages and make
// errors of them.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/format.h"
#include "base/replace_file.h"
#include "base/result.h"
#include "cmd/quorlet/builtin_endpoints.h"
#include "cmd/quorlet/daemon_paths.h"
#include "cmd/quorlet/handler_result.h"
#include "cmd/quorlet/input_reader.h"
#include "cmd/quorlet/print.h"
#include "cmd/quorlet/writer.h"
#include "i18n/i18n.h"
#include "node/platform/runner.h"
#include "node/platform/user_lookup.h"

namespace quorlet::cmd {

struct CliPaths {
  std::string config;
  std::string state;
  std::string settings;
  std::string audit;
};

// The configuration file and the daemons' files the commands read, at
// their host paths.
CliPaths DefaultCLIPaths();

// The file seam of the commands.
class CliFileSystem {
 public:
  virtual ~CliFileSystem() = default;
  // The entry itself, a final symbolic link not followed.
  virtual base::Result<struct stat> Lstat(const std::string& path) = 0;
  virtual base::Status MkdirAll(const std::string& path, mode_t mode) = 0;
  virtual base::Result<std::string> ReadFile(const std::string& path) = 0;
  // A file that a less trusted account may replace (base::ReadRegularFile).
  virtual base::Result<std::string> ReadRegularFile(const std::string& path,
                                                    size_t max_bytes) = 0;
  // A file or an empty directory.
  virtual base::Status Remove(const std::string& path) = 0;
  // Replaces the file at path with data through a new temporary file
  // beside it (base::ReplaceFile).
  virtual base::ReplaceResult ReplaceFile(const std::string& path, std::string_view data,
                                          const base::ReplaceOptions& options) = 0;
};

// The operating system's calls, their errors passed through.
class OsFileSystem final : public CliFileSystem {
 public:
  base::Result<struct stat> Lstat(const std::string& path) override;
  base::Status MkdirAll(const std::string& path, mode_t mode) override;
  base::Result<std::string> ReadFile(const std::string& path) override;
  base::Result<std::string> ReadRegularFile(const std::string& path, size_t max_bytes) override;
  base::Status Remove(const std::string& path) override;
  base::ReplaceResult ReplaceFile(const std::string& path, std::string_view data,
                                  const base::ReplaceOptions& options) override;
};

// The child-process seam of the commands.
class CliRunner {
 public:
  virtual ~CliRunner() = default;
  // Runs a command and returns its combined output.
  virtual node::platform::RunResult Run(const base::Context& ctx, std::string_view name,
                                        const std::vector<std::string>& args) = 0;
  // Runs a command with both its output streams going to `out` as written;
  // the run's error (a non-zero exit status, say) is returned unchanged.
  virtual base::Status Stream(const base::Context& ctx, Writer& out, std::string_view name,
                              const std::vector<std::string>& args) = 0;
};

class SystemRunner final : public CliRunner {
 public:
  node::platform::RunResult Run(const base::Context& ctx, std::string_view name,
                                const std::vector<std::string>& args) override;
  base::Status Stream(const base::Context& ctx, Writer& out, std::string_view name,
                      const std::vector<std::string>& args) override;
};

struct CliEnv {
  // The seams are borrowed; unset ones are filled by Execute.
  Writer* out = nullptr;
  Writer* err_out = nullptr;
  // Standard input: one reader for every question of the run.
  InputReader* in = nullptr;
  CliFileSystem* fs = nullptr;
  CliRunner* runner = nullptr;
  CliPaths paths;
  DaemonPaths daemon_paths = DefaultDaemonPaths();
  // The directory the host's paths are placed under: empty for the
  // system's own, a test host's tree after PlaceUnder.
  std::string root;
  // The service account's IDs when the host fixes them; unset: looked up
  // by name.
  std::optional<node::platform::UserIDs> service_account;
  Endpoints endpoints;  // set by the process entry
  // Standard error is the journal's stream (set by the process entry): its
  // lines start with their priority.
  bool journal = false;
  std::function<base::WallTime()> now;
  std::function<int()> euid;
  std::string quorlet_lang;  // QUORLET_LANG when the environment was built
  std::string lang;          // LANG when the environment was built
  i18n::Catalog catalog;     // loaded by Execute

  // The catalogue text of key; the key itself when it is missing.
  std::string Message(std::string_view key) const;

  template <class... Args>
  std::string Format(std::string_view key, const Args&... args) const {
    return base::Format(Message(key), args...);
  }

  // Writes the formatted text to out; a failed write gives
  // WriteOutputError.
  template <class... Args>
  base::Status Print(std::string_view key, const Args&... args) const {
    if (!out->Write(Format(key, args...))) return base::Fail(WriteOutputError(catalog));
    return base::Ok();
  }

  // An error whose text is the formatted text; "%w" wraps its argument.
  template <class... Args>
  base::Error Errorf(std::string_view key, const Args&... args) const {
    return base::Errorf(Message(key), args...);
  }

  std::string YesNo(bool flag) const;
};

// The environment of the process: the given streams, the real seams, the
// default paths, the system clock, the effective user and the language
// variables read now.
CliEnv NewCLIEnv(Writer* out, Writer* err_out);

// Fills every unset member of env with its default (the streams with one
// that discards); the language variables are left as they are.
void FillDefaults(CliEnv& env);

}  // namespace quorlet::cmd
