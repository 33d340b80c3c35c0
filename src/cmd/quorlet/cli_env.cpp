/*
 * Binds the command line's file and child-process seams to the operating system and builds the
 * environment that carries them. Most operations forward to shared helpers; removal is put
 * together here from two system calls. A new environment first takes its streams and language
 * variables, then has its gaps filled with instances shared across the process. The catalogue is
 * not loaded here, so until a caller sets one, messages come out as their keys.
 */
#include "cmd/quorlet/cli_env.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/fs.h"
#include "node/platform/child.h"
#include "node/platform/paths/host_paths.h"

namespace quorlet::cmd {

CliPaths DefaultCLIPaths() {
  return {
      .config = std::string(node::platform::kConfigPath),
      .state = std::string(node::platform::kNetStatePath),
      .settings = std::string(node::platform::kExecSettingsPath),
      .audit = std::string(node::platform::kAuditDir),
  };
}

base::Result<struct stat> OsFileSystem::Lstat(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return base::Fail(base::PathError("lstat", path, errno));
  return st;
}

base::Status OsFileSystem::MkdirAll(const std::string& path, mode_t mode) {
  return base::MkdirAll(path, mode);
}

base::Result<std::string> OsFileSystem::ReadFile(const std::string& path) {
  return base::ReadFile(path);
}

base::Result<std::string> OsFileSystem::ReadRegularFile(const std::string& path,
                                                        size_t max_bytes) {
  return base::ReadRegularFile(path, max_bytes);
}

// Tries the path as a file first and then as an empty directory, so no check of its type can go
// stale between the two steps.
base::Status OsFileSystem::Remove(const std::string& path) {
  if (::unlink(path.c_str()) == 0) return base::Ok();
  // Saved because the next call overwrites errno. For a file that cannot be unlinked, rmdir gives
  // ENOTDIR, which would hide the real reason; for a directory with entries, rmdir's own error is
  // the useful one.
  int err = errno;
  if (::rmdir(path.c_str()) == 0) return base::Ok();
  // Report the directory's error only when the path was a directory.
  if (errno != ENOTDIR) err = errno;
  return base::Fail(base::PathError("remove", path, err));
}

base::ReplaceResult OsFileSystem::ReplaceFile(const std::string& path, std::string_view data,
                                              const base::ReplaceOptions& options) {
  return base::ReplaceFile(path, data, options);
}

node::platform::RunResult SystemRunner::Run(const base::Context& ctx, std::string_view name,
                                            const std::vector<std::string>& args) {
  return node::platform::ExecRunner().Run(ctx, name, args);
}

base::Status SystemRunner::Stream(const base::Context& ctx, Writer& out, std::string_view name,
                                  const std::vector<std::string>& args) {
  // The result of each write goes back to RunChild, so a failing writer is not silently ignored
  // here.
  return node::platform::RunChild(ctx, name, args,
                                  [&out](std::string_view chunk) { return out.Write(chunk); });
}

std::string CliEnv::Message(std::string_view key) const { return Text(catalog, key); }

std::string CliEnv::YesNo(bool flag) const {
  return Message(flag ? "cli.value.yes" : "cli.value.no");
}

namespace {

// The defaults are stateless, so one instance of each serves every caller.
DiscardWriter& Discard() {
  static DiscardWriter writer;
  return writer;
}

// Built on first use and shared by every environment that brings no reader of its own, so they all
// read descriptor 0 through one object.
InputReader& StandardInput() {
  static InputReader reader(FdSource(STDIN_FILENO, "/dev/stdin"));
  return reader;
}

OsFileSystem& DefaultFileSystem() {
  static OsFileSystem fs;
  return fs;
}

SystemRunner& DefaultRunner() {
  static SystemRunner runner;
  return runner;
}

// An unset variable and an empty one look the same to callers. The null test is needed because a
// std::string cannot be built from a null pointer.
std::string Getenv(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

}  // namespace

// Members already set are kept, so a second call changes nothing.
void FillDefaults(CliEnv& env) {
  if (env.out == nullptr) env.out = &Discard();
  if (env.err_out == nullptr) env.err_out = &Discard();
  if (env.in == nullptr) env.in = &StandardInput();
  if (env.fs == nullptr) env.fs = &DefaultFileSystem();
  if (env.runner == nullptr) env.runner = &DefaultRunner();
  // The configuration path alone decides for the whole group: if it is empty all four paths are
  // replaced, and if it is set the others stay as they are, even empty.
  if (env.paths.config.empty()) env.paths = DefaultCLIPaths();
  if (!env.now) env.now = [] { return base::SystemClock().Now(); };
  if (!env.euid) env.euid = [] { return static_cast<int>(::geteuid()); };
}

// Either stream may be null, in which case its output is discarded.
CliEnv NewCLIEnv(Writer* out, Writer* err_out) {
  CliEnv env;
  env.out = out;
  env.err_out = err_out;
  env.quorlet_lang = Getenv("QUORLET_LANG");
  env.lang = Getenv("LANG");
  FillDefaults(env);
  return env;
}

}  // namespace quorlet::cmd
