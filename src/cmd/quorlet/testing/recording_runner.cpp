/*
 * Diverts host-changing commands into a log and passes the others to the system runner. The log
 * file is the only state: Record() appends to it and AccountRecorded() reads it back to answer
 * `id`, so runners in separate processes that share the path also share one view of the account.
 */
#include "cmd/quorlet/testing/recording_runner.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "base/fd.h"
#include "base/fs.h"
#include "node/platform/child.h"

namespace quorlet::cmd::testing {

namespace {

// Compared with the whole command name, so a command given by its full path is not diverted.
constexpr std::array<std::string_view, 5> kRecorded = {"systemctl", "groupadd", "useradd",
                                                       "userdel", "groupdel"};

// Arguments are joined without quoting, so "a b" as one argument looks like two. AccountRecorded()
// relies on the name starting the line and a space following it.
std::string Line(std::string_view name, const std::vector<std::string>& args) {
  std::string line(name);
  for (const std::string& arg : args) line += " " + arg;
  return line + "\n";
}

}  // namespace

base::Status RecordingRunner::Record(std::string_view name, const std::vector<std::string>& args) {
  // Opened anew for each command; append mode puts every write at the current end, even when
  // several processes record.
  base::UniqueFd fd(::open(log_path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
  if (!fd.Valid()) return base::Fail(base::PathError("open", log_path_, errno));
  // One write per line, so a reader never sees half of one.
  const std::string line = Line(name, args);
  if (::write(fd.Get(), line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    return base::Fail(base::PathError("write", log_path_, errno));
  }
  return base::Ok();
}

bool RecordingRunner::AccountRecorded() {
  auto log = base::ReadFile(log_path_);
  // A log that is missing or unreadable counts as no account.
  if (!log) return false;
  // The added newline lets the first line match too, while the searches still find names only at
  // the start of a line.
  const std::string lines = "\n" + *log;
  const size_t added = lines.rfind("\nuseradd ");
  const size_t deleted = lines.rfind("\nuserdel ");
  // The later record wins. After "useradd q" and "userdel q" the positions are 0 and 10, so the
  // account is gone; another "useradd q" lands at 20 and brings it back.
  return added != std::string::npos && (deleted == std::string::npos || added > deleted);
}

node::platform::RunResult RecordingRunner::Run(const base::Context& ctx, std::string_view name,
                                               const std::vector<std::string>& args) {
  // The command's result is that of the recording, so a log that cannot be written shows up as a
  // failed command.
  if (std::ranges::find(kRecorded, name) != kRecorded.end()) {
    return {"", Record(name, args)};
  }
  if (name == "id") {
    if (AccountRecorded()) return {"", base::Ok()};
    // Used both as the output and in the error, as for a real command that exits with 1.
    const std::string output = "id: no such user\n";
    return {output, base::Fail(node::platform::RunFailure(
                        name, args, node::platform::ExitStatusError(1), output))};
  }
  return system_.Run(ctx, name, args);
}

base::Status RecordingRunner::Stream(const base::Context& ctx, Writer& out, std::string_view name,
                                     const std::vector<std::string>& args) {
  if (std::ranges::find(kRecorded, name) != kRecorded.end()) return Record(name, args);
  return system_.Stream(ctx, out, name, args);
}

}  // namespace quorlet::cmd::testing
