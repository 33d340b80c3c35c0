/*
 * Checks that a command is well formed, belongs to this node and session, and is signed by the
 * session's device. The form checks share one refusal text and come before those of type, node,
 * session id, device and signature, which each have their own; the first failure ends the check.
 * The key for the signature is looked up by the device in the reservation, not by anything the
 * command says.
 */
#include "noisex/command.h"

#include <optional>
#include <string>

#include "base/zero.h"
#include "sig/jcs/raw_members.h"
#include "sig/sig.h"

namespace quorlet::noisex {

base::Status VerifyCommandSignature(const base::Context& ctx, TrustReader* reader,
                                    std::string_view node, std::string_view command,
                                    const Reservation& reservation) {
  if (reader == nullptr) return Refuse("noise_state");
  auto signing = sig::SigningBytes(kCommandDomain, command);
  if (!signing) return Refuse("session_json");
  // Only the success of SigningBytes matters here; Verify is given the command text itself.
  base::SecureZero(*signing);
  std::optional<sig::jcs::RawMembers> members = sig::jcs::SplitObject(command);
  if (!members) return Refuse("session_json");
  auto member = [&](std::string_view name) -> std::optional<std::string_view> {
    const std::string_view* raw = members->Find(name);
    if (raw == nullptr) return std::nullopt;
    return *raw;
  };

  for (std::string_view name : {"t", "node", "sid", "ts", "op", "sig"}) {
    // A missing member is read as empty text and refused too, which lets the lines below
    // dereference member() unchecked.
    if (!sig::jcs::IsRawString(member(name).value_or(""))) return Refuse("session_json");
  }
  std::optional<std::string> t = sig::jcs::DecodeString(*member("t"));
  std::optional<std::string> cmd_node = sig::jcs::DecodeString(*member("node"));
  std::optional<std::string> sid = sig::jcs::DecodeString(*member("sid"));
  std::optional<std::string> signature = sig::jcs::DecodeString(*member("sig"));
  if (!t || !cmd_node || !sid || !signature) return Refuse("session_json");
  base::ZeroOnExit zero_sid(*sid);
  std::optional<std::string_view> seq = member("seq");
  if (seq && *seq != "null" && !sig::jcs::DecodeInteger(*seq)) return Refuse("session_json");
  // Any value will do, even null; only absence is refused.
  if (!member("args")) return Refuse("session_json");

  if (*t != kCommandDomain) return Refuse("session_type");
  if (*cmd_node != node) return Refuse("session_node");
  if (!secret::Secret(*sid).Equal(reservation.sid)) return Refuse("session_sid");
  auto device_key = reader->ActiveDevice(ctx, reservation.device);
  if (!device_key) return Refuse("session_device");
  if (!sig::Verify(kCommandDomain, command, *device_key, *signature)) {
    return Refuse("command_device");
  }
  return {};
}

}  // namespace quorlet::noisex
