/*
 * Runs a program through RunChild, gathers its output and, on failure, builds one error from the
 * command, the cause and that output. ExitCode reads the code back out of such an error, which
 * works because RunFailure wraps the cause with %w.
 */
#include "node/platform/runner.h"

#include <charconv>

#include "base/format.h"
#include "node/platform/child.h"

namespace quorlet::node::platform {

namespace {

// The argument list as "[a b c]".
std::string ArgumentList(const std::vector<std::string>& args) {
  // Arguments are not quoted: {"a b"} and {"a", "b"} both read "[a b]".
  std::string text = "[";
  for (size_t i = 0; i < args.size(); ++i) {
    if (i > 0) text += ' ';
    text += args[i];
  }
  return text + "]";
}

}  // namespace

RunResult ExecRunner::Run(const base::Context& ctx, std::string_view name,
                          const std::vector<std::string>& args) {
  RunResult result;
  auto status = RunChild(ctx, name, args, [&result](std::string_view chunk) {
    result.output.append(chunk);
    return base::Ok();
  });
  if (!status) {
    result.status = base::Fail(RunFailure(name, args, status.error(), result.output));
  }
  return result;
}

base::Error RunFailure(std::string_view name, const std::vector<std::string>& args,
                       const base::Error& cause, std::string_view output) {
  return base::Errorf("command %s %v failed: %w (output: %q)", name, ArgumentList(args), cause,
                      output);
}

std::optional<int> ExitCode(const base::Error& err) {
  constexpr std::string_view kPrefix = "exit status ";
  std::string_view code = base::FindCode(err, kExitStatusDomain);
  if (!code.starts_with(kPrefix)) return std::nullopt;
  code.remove_prefix(kPrefix.size());
  int value = 0;
  auto [end, ec] = std::from_chars(code.data(), code.data() + code.size(), value);
  // from_chars stops at the first non-digit without an error, so the end is checked too: "exit
  // status 12" gives 12, "exit status 12x" none.
  if (ec != std::errc() || end != code.data() + code.size()) return std::nullopt;
  return value;
}

}  // namespace quorlet::node::platform
