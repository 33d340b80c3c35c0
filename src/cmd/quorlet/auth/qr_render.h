// QR codes and module bitmaps drawn as terminal text: two module rows per
// line with half-block characters, black on a white background.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace quorlet::cmd {

// Rows from top to bottom, each a row of modules from left to right; true
// is a dark module.
using ModuleBitmap = std::vector<std::vector<bool>>;

// The QR code of `text`'s bytes (any bytes, NUL included) at error
// correction level M in the smallest version that holds them, with a quiet
// zone of 4 modules, drawn by RenderBitmap. A text no symbol holds gives
// "qr: encode: %w" around the encoder's error.
base::Result<std::string> RenderQRScreen(std::string_view text);

// The drawing of `bitmap`: the colour sequence, one line per pair of rows
// (an odd last row paired with a light one) separated by "\n", and the
// reset sequence; no line end at the end. Fails on an empty bitmap and on
// rows of unequal width.
base::Result<std::string> RenderBitmap(const ModuleBitmap& bitmap);

}  // namespace quorlet::cmd
