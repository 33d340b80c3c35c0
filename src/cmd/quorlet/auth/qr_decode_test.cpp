// The drawn QR codes read back with a real barcode reader.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "base/context.h"
#include "base/testing/temp_dir.h"
#include "cmd/quorlet/auth/qr_render.h"
#include "cmd/quorlet/auth/testing/qr_modules.h"
#include "node/platform/look_path.h"
#include "node/platform/runner.h"

namespace quorlet::cmd {
namespace {

// A link of exactly `length` bytes.
std::string Link(size_t length) {
  std::string link = "https://console.example/enroll/complete?code=";
  for (size_t i = 0; link.size() < length; ++i) link += "ABCDEFGHJKLMNPQRSTUVWXYZ23456789"[i % 32];
  link.resize(length);
  return link;
}

TEST(QRDecodeTest, DrawingReadsBackAsTheText) {
  const auto zbarimg = node::platform::LookPath(
      "zbarimg", node::platform::SearchPath(::geteuid(), std::getenv("PATH")));
  if (!zbarimg) GTEST_SKIP() << "zbarimg not installed (package zbar-tools, see scripts/setup)";

  struct Case {
    int version;
    std::string text;
  };
  // The longest texts versions 1, 5 and 10 hold at level M, and one whose
  // bytes go on past a NUL.
  const Case cases[] = {
      {1, Link(14)}, {5, Link(84)}, {10, Link(213)}, {2, std::string("h\0ttps://a.b/cd", 15)}};
  base::testing::TempDir dir;
  node::platform::ExecRunner runner;
  for (const Case& c : cases) {
    auto drawing = RenderQRScreen(c.text);
    ASSERT_TRUE(drawing.has_value()) << drawing.error().Text();
    auto modules = testing::ReadDrawing(*drawing);
    ASSERT_TRUE(modules.has_value()) << modules.error().Text();
    ASSERT_EQ((*modules)[0].size(), static_cast<size_t>(4 * c.version + 25)) << c.version;

    const std::string image = dir.Join("v" + std::to_string(c.version) + ".pbm");
    ASSERT_TRUE(testing::WritePBM(*modules, 4, image).has_value());
    auto read = runner.Run(base::Context(), *zbarimg, {"--raw", "-q", "--nodbus", image});
    ASSERT_TRUE(read.status.has_value()) << read.status.error().Text();
    EXPECT_EQ(read.output, c.text + "\n") << c.version;
  }
}

}  // namespace
}  // namespace quorlet::cmd
