/*
 * Turns bytes into base64, base32 and hex text and decodes base64 and hex, refusing malformed
 * input with an empty optional. Both base64 variants share one encoder and one decoder and differ
 * in alphabet, reverse table and padding. The shared decoder knows no padding, so the standard
 * variant checks the length and strips it first. Empty input gives empty output, which is not a
 * refusal.
 */
#include "base/codec.h"

#include <array>

namespace quorlet::base {
namespace {

constexpr char kURL[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr char kStd[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Covers every byte value, so Decode64 can index with any character; -1 marks those outside the
// alphabet. In kURL 'A' gives 0 and '-' gives 62.
constexpr std::array<int8_t, 256> ReverseOf(const char* alphabet) {
  std::array<int8_t, 256> rev{};
  for (auto& r : rev) r = -1;
  for (int i = 0; i < 64; ++i) rev[static_cast<uint8_t>(alphabet[i])] = static_cast<int8_t>(i);
  return rev;
}

constexpr auto kURLRev = ReverseOf(kURL);
constexpr auto kStdRev = ReverseOf(kStd);

std::string Encode64(ByteView data, const char* alphabet, bool pad) {
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  // Whole groups written in place: hashes are encoded by the thousand.
  out.resize(data.size() / 3 * 4);
  for (char* at = out.data(); i + 3 <= data.size(); i += 3, at += 4) {
    uint32_t v = (uint32_t(data[i]) << 16) | (uint32_t(data[i + 1]) << 8) | data[i + 2];
    at[0] = alphabet[(v >> 18) & 63];
    at[1] = alphabet[(v >> 12) & 63];
    at[2] = alphabet[(v >> 6) & 63];
    at[3] = alphabet[v & 63];
  }
  // For five bytes, one group has filled 4 characters in place and the 2 bytes left append 3 more
  // and, with pad, one '='.
  size_t rest = data.size() - i;
  if (rest == 1) {
    // The byte sits at the top of a 24-bit group, so the second character's low 4 bits are zero:
    // 'f' (0x66) gives 25 and 32, "Zg".
    uint32_t v = uint32_t(data[i]) << 16;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    if (pad) out += "==";
  } else if (rest == 2) {
    uint32_t v = (uint32_t(data[i]) << 16) | (uint32_t(data[i + 1]) << 8);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    if (pad) out += '=';
  }
  return out;
}

// Decodes unpadded groups; refuses a dangling character and set trailing bits.
std::optional<Bytes> Decode64(std::string_view text, const std::array<int8_t, 256>& rev) {
  // A single leftover character holds 6 bits, too few for a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  Bytes out;
  out.reserve(text.size() / 4 * 3 + 2);
  uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    int8_t v = rev[static_cast<uint8_t>(c)];
    if (v < 0) return std::nullopt;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<uint8_t>(acc >> bits));
      // Keeps just the bits not yet written, which must be zero at the end: "Zg" leaves 0, while
      // "Zh" leaves 1 and is refused.
      acc &= (1u << bits) - 1;
    }
  }
  if (acc != 0) return std::nullopt;
  return out;
}

}  // namespace

std::string EncodeBase64URL(ByteView data) { return Encode64(data, kURL, false); }

std::optional<Bytes> DecodeBase64URL(std::string_view text) { return Decode64(text, kURLRev); }

std::string EncodeBase64Std(ByteView data) { return Encode64(data, kStd, true); }

std::optional<Bytes> DecodeBase64Std(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  size_t pad = 0;
  while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
  // A third '=', as in "Z===", stays in the text and is refused as a character outside the
  // alphabet.
  return Decode64(text.substr(0, text.size() - pad), kStdRev);
}

std::string EncodeBase32Lower(ByteView data) {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz234567";
  std::string out;
  out.reserve((data.size() * 8 + 4) / 5);
  uint32_t acc = 0;
  int bits = 0;
  for (uint8_t b : data) {
    acc = (acc << 8) | b;
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      out += kAlphabet[(acc >> bits) & 31];
    }
    acc &= (1u << bits) - 1;
  }
  // Leftover bits are filled with zeros on the right: 'f' gives 12 ('m') and leaves 110, which
  // becomes 11000, or 24 ('y').
  if (bits > 0) out += kAlphabet[(acc << (5 - bits)) & 31];
  return out;
}

std::string EncodeHex(ByteView data) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(data.size() * 2);
  for (uint8_t b : data) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// Not one to one: "AB" and "ab" decode to the same byte.
std::optional<Bytes> DecodeHex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  Bytes out;
  out.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    int hi = digit(text[i]);
    int lo = digit(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<uint8_t>(hi << 4 | lo));
  }
  return out;
}

}  // namespace quorlet::base
