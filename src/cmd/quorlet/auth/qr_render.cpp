/*
 * Turns a string of bytes into a QR symbol and draws it as terminal text. The encoder's square
 * array of modules is copied into a bitmap with a light border, and RenderBitmap draws that bitmap
 * two rows at a time. RenderBitmap knows nothing of QR codes and takes any rectangular bitmap.
 */
#include "cmd/quorlet/auth/qr_render.h"

#include <qrencode.h>

#include <cerrno>
#include <climits>
#include <memory>

#include "base/format.h"

namespace quorlet::cmd {
namespace {

constexpr int kQuietZone = 4;

// The encoder allocates the symbol, so it has to go back through QRcode_free rather than delete.
struct QRcodeFree {
  void operator()(QRcode* code) const { QRcode_free(code); }
};

// The symbol with its quiet zone; bit 0 of each encoder module is "dark".
ModuleBitmap WithQuietZone(const QRcode& code) {
  const size_t width = static_cast<size_t>(code.width);
  // The border lies on both sides: a symbol 21 modules wide gives a side of 29.
  const size_t side = width + 2 * kQuietZone;
  ModuleBitmap bitmap(side, std::vector<bool>(side, false));
  for (size_t y = 0; y < width; ++y) {
    for (size_t x = 0; x < width; ++x) {
      // The higher bits of a module byte hold other encoder data, so testing the whole byte would
      // turn light modules dark.
      bitmap[y + kQuietZone][x + kQuietZone] = (code.data[y * width + x] & 1) != 0;
    }
  }
  return bitmap;
}

}  // namespace

base::Result<std::string> RenderQRScreen(std::string_view text) {
  // The encoder takes an int length; a longer text fits no symbol anyway.
  if (text.size() > static_cast<size_t>(INT_MAX)) {
    return base::Fail(base::Errorf("qr: encode: %w", base::Error::Errno(ERANGE)));
  }
  std::unique_ptr<QRcode, QRcodeFree> code(
      QRcode_encodeData(static_cast<int>(text.size()),
                        reinterpret_cast<const unsigned char*>(text.data()), 0, QR_ECLEVEL_M));
  if (code == nullptr) {
    return base::Fail(base::Errorf("qr: encode: %w", base::Error::Errno(errno)));
  }
  return RenderBitmap(WithQuietZone(*code));
}

base::Result<std::string> RenderBitmap(const ModuleBitmap& bitmap) {
  // Row 0 sets the width by which every row is indexed below, so the shape is checked before
  // anything is drawn.
  if (bitmap.empty() || bitmap[0].empty()) return base::Fail(base::Error("qr: empty bitmap"));
  const size_t width = bitmap[0].size();
  for (size_t i = 1; i < bitmap.size(); ++i) {
    if (bitmap[i].size() != width) {
      return base::Fail(
          base::Errorf("qr: bitmap row %d width %d, want %d", i, bitmap[i].size(), width));
    }
  }
  std::string out = "\x1b[47;30m";
  // A bitmap of 29 rows gives 15 lines, the last of them with an upper row only.
  for (size_t y = 0; y < bitmap.size(); y += 2) {
    if (y > 0) out += '\n';
    const std::vector<bool>& upper = bitmap[y];
    const bool has_lower = y + 1 < bitmap.size();
    for (size_t x = 0; x < width; ++x) {
      const bool top = upper[x];
      // has_lower is tested first, which keeps row y + 1 from being read past the end.
      const bool bottom = has_lower && bitmap[y + 1][x];
      if (top && bottom) {
        out += "█";
      } else if (top) {
        out += "▀";
      } else if (bottom) {
        out += "▄";
      } else {
        out += ' ';
      }
    }
  }
  out += "\x1b[0m";
  return out;
}

}  // namespace quorlet::cmd
