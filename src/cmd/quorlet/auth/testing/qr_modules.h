// Reading a drawn bitmap back into modules, and writing modules as an image
// a barcode reader accepts.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "cmd/quorlet/auth/qr_render.h"

namespace quorlet::cmd::testing {

// The modules of a RenderBitmap drawing, two rows per line; a drawing of an
// odd row count reads back with one more, light, row.
base::Result<ModuleBitmap> ReadDrawing(std::string_view drawing);

// Writes `bitmap` as a binary PBM with each module `scale` pixels square.
base::Status WritePBM(const ModuleBitmap& bitmap, int scale, const std::string& path);

}  // namespace quorlet::cmd::testing
