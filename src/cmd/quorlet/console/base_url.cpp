#include "cmd/quorlet/console/base_url.h"

#include <charconv>

#include "base/format.h"

namespace quorlet::cmd::console {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Whether `text` starts with `prefix`, letters compared without regard to
// case.
bool HasPrefixFold(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// A decimal number from `min` to `max` without leading zeros, at most
// `digits` long.
bool IsNumber(std::string_view text, int min, int max, size_t digits) {
  if (text.empty() || text.size() > digits || (text.size() > 1 && text[0] == '0')) return false;
  int value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size() && value >= min && value <= max;
}

// Four dotted decimal octets, the first 127. Only this strict form is
// taken, so that no other reading of the host (octal, fewer parts) can
// name another address than the one checked here.
bool IsLoopbackIPv4(std::string_view host) {
  int parts = 0;
  for (;;) {
    const size_t dot = host.find('.');
    const std::string_view part = host.substr(0, dot);
    if (!IsNumber(part, parts == 0 ? 127 : 0, parts == 0 ? 127 : 255, 3)) return false;
    ++parts;
    if (dot == std::string_view::npos) return parts == 4;
    if (parts == 4) return false;
    host.remove_prefix(dot + 1);
  }
}

// host[:port] of an http URL to this machine.
bool IsLoopbackAuthority(std::string_view authority) {
  std::string_view host = authority;
  std::string_view port;
  if (authority.starts_with("[::1]")) {
    host = authority.substr(0, 5);
    port = authority.substr(5);
  } else if (const size_t colon = authority.find(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon);
  }
  if (!port.empty() && !(port[0] == ':' && IsNumber(port.substr(1), 1, 65535, 5))) return false;
  return host == "[::1]" || IsLoopbackIPv4(host);
}

}  // namespace

std::string ChooseBaseURL(std::string_view given, std::string_view env, std::string_view builtin) {
  std::string_view url = !given.empty() ? given : !env.empty() ? env : builtin;
  while (url.ends_with('/')) url.remove_suffix(1);
  return std::string(url);
}

base::Status CheckBaseURL(std::string_view url) {
  if (IsHTTPS(url)) return base::Ok();
  if (HasPrefixFold(url, "http://")) {
    const std::string_view rest = url.substr(7);
    if (IsLoopbackAuthority(rest.substr(0, rest.find_first_of("/?#")))) return base::Ok();
  }
  return base::Fail(base::Errorf(
      "central URL %q refused: it must be https, or http to a loopback address", url));
}

bool IsHTTPS(std::string_view url) { return HasPrefixFold(url, "https://"); }

base::Result<std::string> PathSegment(std::string_view what, std::string_view value) {
  if (value == "." || value == "..") {
    return base::Fail(base::Errorf("%s %q cannot be sent as a path segment", what, value));
  }
  std::string segment;
  segment.reserve(value.size());
  for (const char c : value) {
    const bool unreserved = IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                            c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      segment += c;
    } else {
      segment += base::Format("%%%02X", static_cast<unsigned char>(c));
    }
  }
  return segment;
}

}  // namespace quorlet::cmd::console
