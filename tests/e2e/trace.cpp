/*
 * Prints one line per traced message and turns CBOR values and relay frames into short readable
 * text for those lines. DescribeRelayFrame decodes a frame and hands control bodies to Describe,
 * which walks nested lists and maps recursively. Trace does the printing and drops its input
 * unless tracing is on.
 */
#include "tests/e2e/trace.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "base/codec.h"
#include "wire/cbor.h"
#include "wire/frame.h"

namespace quorlet::e2e {

// The environment is read once, at the first call; setting the variable later in the process has
// no effect.
bool TraceOn() {
  static const bool on = std::getenv("QUORLET_E2E_TRACE") != nullptr;
  return on;
}

// The mutex keeps lines from different threads whole. Names are padded to six columns but never
// cut, so "cli" gets three spaces and "releases" shifts its line.
void Trace(std::string_view from, std::string_view to, std::string_view what) {
  if (!TraceOn()) return;
  static std::mutex mu;
  std::lock_guard lock(mu);
  std::printf("%-6s -> %-6s %.*s\n", std::string(from).c_str(), std::string(to).c_str(),
              static_cast<int>(what.size()), what.data());
  // Flushing each line keeps the trace current when output goes to a pipe and preserves it if the
  // process dies.
  std::fflush(stdout);
}

namespace {

std::string Quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    // Control characters become dots so that a message stays on one line. The cast matters where
    // char is signed: bytes of UTF-8 text would be negative and turn into dots too.
    if (static_cast<unsigned char>(c) < 0x20) {
      out += '.';
      continue;
    }
    out += c;
  }
  return out + "\"";
}

std::string DescribeBytes(const base::Bytes& bytes) {
  // 24 bytes encode to exactly 32 base64 characters, so the cut falls between groups. A value of
  // 25 bytes shows the first 24 and then its full size.
  constexpr size_t kShown = 24;
  if (bytes.size() <= kShown) return "b64'" + base::EncodeBase64URL(bytes) + "'";
  return "b64'" + base::EncodeBase64URL(base::ByteView(bytes).first(kShown)) + "…'(" +
         std::to_string(bytes.size()) + " bytes)";
}

}  // namespace

std::string Describe(const wire::Value& value) {
  switch (value.kind()) {
    case wire::Value::Kind::kNull:
      return "null";
    case wire::Value::Kind::kBool:
      return *value.AsBool() ? "true" : "false";
    case wire::Value::Kind::kInteger: {
      if (std::optional<int64_t> n = value.AsInt64()) return std::to_string(*n);
      const wire::Integer& n = *value.AsInteger();
      // CBOR stores a negative integer as -1 minus its argument. Below the int64_t range the sum
      // is left written out, as in "-1-9223372036854775808", since the result wouldn't fit.
      return n.negative ? "-1-" + std::to_string(n.argument) : std::to_string(n.argument);
    }
    case wire::Value::Kind::kBytes:
      return DescribeBytes(*value.AsBytes());
    case wire::Value::Kind::kText:
      return Quoted(*value.AsText());
    case wire::Value::Kind::kList: {
      std::string out = "[";
      for (const wire::Value& item : *value.AsList()) {
        // A length above 1 means that an item already follows the bracket, so a comma is due.
        if (out.size() > 1) out += ",";
        out += Describe(item);
      }
      return out + "]";
    }
    case wire::Value::Kind::kMap: {
      std::string out = "{";
      for (const auto& entry : *value.AsMap()) {
        if (out.size() > 1) out += ",";
        out += Quoted(entry.key) + ":" + Describe(entry.value);
      }
      return out + "}";
    }
  }
  return "?";
}

std::string DescribeRelayFrame(base::ByteView frame) {
  if (frame.empty()) return "empty frame";
  // The first byte tells the two kinds apart, so the empty check must come first. Control bodies
  // start after that byte, while node frames are decoded whole.
  if (frame[0] == wire::kControlFrameByte) {
    auto body = wire::DecodeCBOR(frame.subspan(1), 0);
    return body ? "control " + Describe(*body) : "control (undecodable)";
  }
  auto node = wire::DecodeNodeFrame(frame);
  if (!node) return "undecodable frame of " + std::to_string(frame.size()) + " bytes";
  return "node frame type " + std::to_string(node->type) + " sid " +
         base::EncodeBase64URL(node->sid) + ", " + std::to_string(node->payload.size()) +
         " payload bytes";
}

}  // namespace quorlet::e2e
