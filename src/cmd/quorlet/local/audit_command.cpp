/*
 * Runs the audit command: it parses the flags, opens the audit files, reads the log through a
 * reader, and prints the records in pages. With --verify it first reports the result of the check
 * made when the log was opened, and stops there if that failed. The --since bound is parsed before
 * any file is opened, so a bad value touches nothing on disk.
 */
#include "cmd/quorlet/local/audit_command.h"

#include "base/time.h"
#include "cmd/quorlet/clocks.h"
#include "cmd/quorlet/commands.h"
#include "cmd/quorlet/local/local_commands.h"
#include "node/audit/files.h"
#include "trust/code.h"

namespace quorlet::cmd {

namespace {

constexpr int kPageSize = 200;

// Exactly `width` decimal digits.
std::optional<int> Digits(std::string_view text, size_t width) {
  if (text.size() != width) return std::nullopt;
  int value = 0;
  for (char c : text) {
    // Signs and blanks are refused here, so "-026" is not read as a year.
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

std::optional<base::WallTime> ParseDate(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  const auto year = Digits(text.substr(0, 4), 4);
  const auto month = Digits(text.substr(5, 2), 2);
  const auto day = Digits(text.substr(8, 2), 2);
  // The month is checked first, as DaysInMonth is asked only about months 1 to 12. For 2026-02-29
  // it gives 28, so day 29 is refused.
  if (!year || !month || !day || *month < 1 || *month > 12 || *day < 1 ||
      *day > base::DaysInMonth(*year, *month)) {
    return std::nullopt;
  }
  // A day has 86400 seconds in Unix time: 2026-01-02 is day 20455, which gives 1767312000.
  return base::FromUnixSeconds(base::DaysFromCivil(*year, *month, *day) * 86400);
}

}  // namespace

base::Result<base::WallTime> ParseAuditSince(std::string_view text) {
  if (auto at = base::ParseRFC3339(text)) return *at;
  if (auto day = ParseDate(text)) return *day;
  return base::Fail(kErrInvalidSince);
}

base::Result<int> PrintAuditRecords(const base::Context& ctx, node::audit::Log& log,
                                    std::optional<base::WallTime> since, const CliEnv& env) {
  int printed = 0;
  std::optional<int64_t> bound;
  for (;;) {
    Q_ASSIGN_OR_RETURN(std::vector<node::audit::Record> page, log.List(ctx, bound, kPageSize));
    if (page.empty()) return printed;
    for (const node::audit::Record& record : page) {
      const std::optional<base::WallTime> at = base::ParseRFC3339(record.ts);
      if (!at) return base::Fail(trust::kTrustState.Err());
      // Ends the listing instead of skipping the record: in newest-first order the rest is taken
      // to be older still. A record exactly at since is kept.
      if (since && *at < *since) return printed;
      Q_TRY(env.Print("cli.audit.record", record.seq, base::FormatRFC3339Seconds(*at),
                      record.action,
                      env.Message(record.result == "ok" ? "cli.audit.result_ok"
                                                        : "cli.audit.result_rejected")));
      ++printed;
    }
    if (page.size() < kPageSize) return printed;
    const int64_t next = page.back().seq;
    // A bound that does not move down would list the same page forever.
    if (bound && *bound <= next) return printed;
    // The lowest number of this page bounds the next one: with records 449 to 0 the pages are
    // 449-250, 249-50 and 49-0, and the short last page ends the loop.
    bound = next;
  }
}

HandlerResult RunAudit(const base::Context& ctx, const std::vector<std::string>& args,
                       CliEnv& env) {
  auto parsed = cliref::Parse(args, kAudit);
  if (!parsed) return {kExitUsage, env.Errorf("cli.error.usage_audit", "quorlet")};
  std::optional<base::WallTime> since;
  if (auto value = parsed->Value(kFlagSince)) {
    auto at = ParseAuditSince(*value);
    if (!at) return {kExitUsage, env.Errorf("cli.error.usage_audit", "quorlet")};
    since = *at;
  }

  auto files = node::audit::OpenFiles(env.paths.audit);
  if (!files) return {kExitFailure, env.Errorf("cli.error.audit_open")};
  NodeClock clock = CliClock(env.now());
  // The lambda gives its returns one way out, through the Close below, and destroys log, which
  // uses files, before they are closed.
  auto result = [&]() -> HandlerResult {
    auto log = node::audit::Log::NewReader(ctx, files->get(), &clock);
    if (!log) return {kExitFailure, env.Errorf("cli.error.audit_open")};
    if (parsed->Has(kFlagVerify)) {
      // Opening the log read and checked every record: the listing below
      // lists what that walk verified.
      if ((*log)->LastVerification().error) {
        (void)env.err_out->Write(env.Message("cli.audit.verify_warning") + "\n");
        // The warning has gone to the error stream, so the code goes back without an error text.
        return {kExitVerifyFailed, std::nullopt};
      }
      if (auto ok = env.Print("cli.audit.verify_ok"); !ok) return {kExitFailure, ok.error()};
    }
    auto count = PrintAuditRecords(ctx, **log, since, env);
    if (!count) return {kExitFailure, env.Errorf("cli.error.audit_read")};
    if (*count == 0) return ExitCodeOf(env.Print("cli.audit.empty"));
    return {};
  }();
  (void)(*files)->Close();
  return result;
}

}  // namespace quorlet::cmd
