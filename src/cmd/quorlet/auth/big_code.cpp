/*
 * Draws a code in a box by repeating one rule piece to the width of the middle row.
 */
#include "cmd/quorlet/auth/big_code.h"

namespace quorlet::cmd {
namespace {

std::string Repeat(std::string_view piece, size_t count) {
  std::string out;
  out.reserve(piece.size() * count);
  for (size_t i = 0; i < count; ++i) out += piece;
  return out;
}

}  // namespace

std::string BigCode(std::string_view code) {
  // Three spaces on each side add 6, so "WDJB" gets a rule of 10.
  const std::string rule = Repeat("─", code.size() + 6);
  std::string out = "┌" + rule + "┐\n";
  out += "│   ";
  out += code;
  out += "   │\n";
  out += "└" + rule + "┘";
  return out;
}

}  // namespace quorlet::cmd
