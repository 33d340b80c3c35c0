// The eleven control messages between the relay and the node. On the wire
// each is a deterministic CBOR map holding "t" (the record's kType) and the
// record's members; members the decoder does not know are ignored.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"

namespace quorlet::wire {

struct ChallengeMessage {
  static constexpr std::string_view kType = "challenge";
  base::Bytes nonce;  // exactly 32 bytes
  uint64_t server_time = 0;
  std::vector<uint64_t> proto;  // must contain 1

  friend bool operator==(const ChallengeMessage&, const ChallengeMessage&) = default;
};

struct NodeAuthMessage {
  static constexpr std::string_view kType = "auth";
  std::string node_id;
  uint64_t ts = 0;
  base::Bytes nonce;  // exactly 32 bytes
  uint64_t proto = 0;  // must be 1
  std::string version;
  base::Bytes sig;  // exactly 64 bytes

  friend bool operator==(const NodeAuthMessage&, const NodeAuthMessage&) = default;
};

struct AuthOKMessage {
  static constexpr std::string_view kType = "auth_ok";
  uint64_t server_time = 0;
  std::string latest_version;
  std::string min_version;
  std::string warn_version;
  base::Bytes trust_head;  // exactly 32 bytes
  std::vector<std::string> central_addrs;

  friend bool operator==(const AuthOKMessage&, const AuthOKMessage&) = default;
};

struct AuthFailMessage {
  static constexpr std::string_view kType = "auth_fail";
  // "clock", "proto", "removed", "key_expired" or "unknown_node".
  std::string code;

  friend bool operator==(const AuthFailMessage&, const AuthFailMessage&) = default;
};

struct StatusMessage {
  static constexpr std::string_view kType = "status";
  std::string version;
  int64_t clock_skew_ms = 0;
  bool restricted = false;
  bool forked = false;

  friend bool operator==(const StatusMessage&, const StatusMessage&) = default;
};

struct SessionOpenMessage {
  static constexpr std::string_view kType = "session_open";
  base::Bytes sid;  // exactly 16 bytes
  std::string device_id;

  friend bool operator==(const SessionOpenMessage&, const SessionOpenMessage&) = default;
};

struct SessionClosedMessage {
  static constexpr std::string_view kType = "session_closed";
  // Any length is decoded: a user must check it before using it as an ID.
  base::Bytes sid;
  std::string code;

  friend bool operator==(const SessionClosedMessage&, const SessionClosedMessage&) = default;
};

struct TrustHeadMessage {
  static constexpr std::string_view kType = "trust_head";
  uint64_t seq = 0;
  // Any length is decoded: a user must check it before using it as a hash.
  base::Bytes head;
  uint64_t at = 0;

  friend bool operator==(const TrustHeadMessage&, const TrustHeadMessage&) = default;
};

struct TrustFetchMessage {
  static constexpr std::string_view kType = "trust_fetch";
  uint64_t from_seq = 0;

  friend bool operator==(const TrustFetchMessage&, const TrustFetchMessage&) = default;
};

struct TrustAppendMessage {
  static constexpr std::string_view kType = "trust_append";
  std::vector<std::string> entries;  // one trust line each

  friend bool operator==(const TrustAppendMessage&, const TrustAppendMessage&) = default;
};

struct NoticeMessage {
  static constexpr std::string_view kType = "notice";
  // "update_available" or "version_too_old".
  std::string kind;

  friend bool operator==(const NoticeMessage&, const NoticeMessage&) = default;
};

// Callers tell the records apart by their type (std::get_if, std::visit).
using ControlMessage =
    std::variant<ChallengeMessage, NodeAuthMessage, AuthOKMessage, AuthFailMessage, StatusMessage,
                 SessionOpenMessage, SessionClosedMessage, TrustHeadMessage, TrustFetchMessage,
                 TrustAppendMessage, NoticeMessage>;

// Checks the record and writes its map, at most kMaxMessageSize bytes.
base::Result<base::Bytes> EncodeControlMessage(const ControlMessage& msg);
base::Result<ControlMessage> DecodeControlMessage(base::ByteView data);

}  // namespace quorlet::wire
