#include "node/net/ws/websocket_conn.h"

#include <charconv>
#include <string>

#include "base/format.h"

namespace quorlet::node::net {
namespace {

// The code travels as the text of a code error, so it survives wrapping.
inline const base::CodeDomain kCloseStatusDomain{"websocket close status"};

}  // namespace

base::Error CloseError(uint16_t code, std::string_view reason) {
  return base::Error::Wrap(
      base::Format("net: websocket: closed by peer: status %d, reason %q", code, reason),
      {base::Error::Code(kCloseStatusDomain, std::to_string(code))});
}

std::optional<uint16_t> FindCloseStatus(const base::Error& err) {
  std::string_view text = base::FindCode(err, kCloseStatusDomain);
  uint16_t code = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), code);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return code;
}

}  // namespace quorlet::node::net
