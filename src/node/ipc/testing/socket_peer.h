// The far end of a socket in tests: raw writes, whole frames, and reads up
// to the peer's close, each bounded in real time so a fault fails the test
// instead of hanging it.
#pragma once

#include <array>
#include <cerrno>
#include <chrono>
#include <optional>
#include <string_view>

#include "base/bytes.h"
#include "base/codec.h"
#include "base/context.h"
#include "base/fd.h"
#include "node/ipc/protocol.h"
#include "node/ipc/stream.h"

namespace quorlet::node::ipc::testing {

inline constexpr auto kGuard = std::chrono::seconds(10);

// The largest body either end takes: the bound both daemons must agree on,
// stated here apart from the constant the code uses.
inline constexpr size_t kSocketBound = 262144;

inline base::Bytes Hex(std::string_view text) {
  std::string digits;
  for (char c : text) {
    if (c != ' ') digits += c;
  }
  return base::DecodeHex(digits).value();
}

inline bool SendBytes(int fd, base::ByteView data) {
  auto [ctx, cancel] = base::WithTimeout(base::Context(), kGuard);
  return WriteFull(ctx, fd, data).has_value();
}

inline bool SendMessage(int fd, const wire::Value& message) {
  auto frame = EncodeFrame(message);
  return frame && SendBytes(fd, *frame);
}

// The next whole frame, prefix included; nothing at the peer's close.
inline std::optional<base::Bytes> ReadFrameBytes(int fd) {
  auto [ctx, cancel] = base::WithTimeout(base::Context(), kGuard);
  std::array<uint8_t, kPrefixSize> prefix;
  if (!ReadFull(ctx, fd, prefix)) return std::nullopt;
  const size_t n = (size_t{prefix[0]} << 24) | (size_t{prefix[1]} << 16) |
                   (size_t{prefix[2]} << 8) | size_t{prefix[3]};
  base::Bytes frame(prefix.begin(), prefix.end());
  frame.resize(kPrefixSize + n);
  if (!ReadFull(ctx, fd, std::span(frame).subspan(kPrefixSize))) return std::nullopt;
  return frame;
}

// The next frame's decoded body.
inline std::optional<wire::Value> ReadMessage(int fd) {
  std::optional<base::Bytes> frame = ReadFrameBytes(fd);
  if (!frame) return std::nullopt;
  auto value = DecodeBody(base::ByteView(*frame).subspan(kPrefixSize));
  if (!value) return std::nullopt;
  return std::move(*value);
}

// How many bytes arrive before the peer closes; -1 when it does not close.
// A close that left our own bytes unread shows as a reset, not an end.
inline long BytesBeforeClose(int fd) {
  auto [ctx, cancel] = base::WithTimeout(base::Context(), kGuard);
  long total = 0;
  for (;;) {
    std::array<uint8_t, 1> one;
    base::Status read = ReadFull(ctx, fd, one);
    if (!read) {
      const bool closed = base::Is(read.error(), kErrEOF) || base::FindErrno(read.error()) == ECONNRESET;
      return closed ? total : -1;
    }
    ++total;
  }
}

}  // namespace quorlet::node::ipc::testing
