// The check of a device-signed command: its signature, what it asks for,
// its sequence and time, and whether the device may do dangerous things.
#include "base/time.h"
#include "base/zero.h"
#include "node/exec/codes.h"
#include "node/exec/service.h"
#include "noisex/command.h"
#include "noisex/session_open.h"
#include "sig/jcs/jcs.h"
#include "sig/jcs/raw_members.h"

namespace quorlet::node::exec {
namespace {

// What the command asks for.
struct CommandMembers {
  std::string op;
  std::string ts;
  int64_t seq = 0;   // null reads as 0
  std::string args;  // canonical
};

// False when a member is missing or not of its kind.
bool ReadCommand(std::string_view text, CommandMembers& read) {
  // The members stay raw text, which lets null be told from a number and the arguments be
  // canonicalised as sent.
  std::optional<sig::jcs::RawMembers> members = sig::jcs::SplitObject(text);
  if (!members) return false;
  auto raw = [&](std::string_view name) -> std::optional<std::string_view> {
    const std::string_view* value = members->Find(name);
    if (value == nullptr) return std::nullopt;
    return *value;
  };
  auto op = raw("op");
  auto ts = raw("ts");
  auto seq = raw("seq");
  auto args = raw("args");
  // A missing sequence fails here, while a null one passes and reads as 0.
  if (!op || !ts || !seq || !args) return false;
  auto op_text = sig::jcs::DecodeString(*op);
  auto ts_text = sig::jcs::DecodeString(*ts);
  if (!op_text || !ts_text) return false;
  read.op = std::move(*op_text);
  read.ts = std::move(*ts_text);
  read.seq = 0;  // a null sequence
  if (*seq != "null") {
    auto number = sig::jcs::DecodeInteger(*seq);
    if (!number) return false;
    read.seq = *number;
  }
  // In canonical form, spacing and member order no longer matter when the arguments are compared.
  auto canonical = sig::jcs::Canonicalize(*args);
  if (!canonical) return false;
  read.args = std::move(*canonical);
  return true;
}

// Whole seconds in UTC with "Z", exactly as the canonical text prints it.
std::optional<base::WallTime> CommandTime(const std::string& ts) {
  auto parsed = base::ParseRFC3339(ts);
  // Printing the parsed time again refuses other spellings of it: a time ending in "+00:00"
  // parses, but prints with "Z" and so differs.
  if (!parsed || base::FormatRFC3339Seconds(*parsed) != ts) return std::nullopt;
  return parsed;
}

}  // namespace

base::Status Service::CheckCommand(const base::Context& ctx, const secret::Secret& sid,
                                   const secret::Secret& command, std::string_view op,
                                   std::string_view args) {
  std::lock_guard lock(mu_);
  return CheckCommandLocked(ctx, sid, command, op, args);
}

// Needs mu_ held. The session is checked first, then the signature, the content, the sequence, the
// time and last the device's right to dangerous operations.
base::Status Service::CheckCommandLocked(const base::Context& ctx, const secret::Secret& sid,
                                         const secret::Secret& command, std::string_view op,
                                         std::string_view args) {
  if (storage_failed_ || ctx.Done() || !audit_.Ready(ctx)) return StorageFailure();
  Q_ASSIGN_OR_RETURN(CheckedSession checked, CheckSessionLocked(ctx, sid, SessionUse::kCommand));
  Session& session = *checked.session;
  Q_TRY(
      noisex::VerifyCommandSignature(ctx, &reader_, node_, command.Reveal(), session.reservation));

  CommandMembers members;
  // Set up before the strings are filled, so that each return below wipes the arguments.
  base::ZeroOnExit zero_args(members.args);
  std::string expected_args;
  base::ZeroOnExit zero_expected(expected_args);
  if (!ReadCommand(command.Reveal(), members)) return noisex::Refuse("session_json");
  auto expected = sig::jcs::Canonicalize(args);
  if (!expected) return noisex::Refuse("session_json");
  expected_args = std::move(*expected);
  // The signature covers what the device asked for; this ties it to the operation and arguments
  // the caller is about to run.
  if (members.op != op || members.args != expected_args) return noisex::Refuse("session_json");

  // Must rise strictly, but may skip: after 3, both 3 and 2 are refused and 10 is taken.
  if (members.seq <= session.sequence) return noisex::Refuse("session_replay");
  std::optional<base::WallTime> ts = CommandTime(members.ts);
  // Both ends of the window are allowed: with 120 s, a time 120 s off passes and one 121 s off
  // does not.
  if (!ts || *ts < checked.now - noisex::kSessionClockWindow ||
      *ts > checked.now + noisex::kSessionClockWindow) {
    return noisex::Refuse("session_time");
  }
  Q_TRY(chain_->CheckDangerous(session.reservation.device, last_sync_));
  // Stored only after every check has passed, so a refused command does not use up its number.
  session.sequence = members.seq;
  return base::Ok();
}

}  // namespace quorlet::node::exec
