#include "base/fs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/temp_dir.h"

namespace quorlet::base {
namespace {

// What another account may leave where a regular file is expected: each is
// refused at once, without blocking and without reading past the bound.
TEST(ReadRegularFileTest, RefusesAllButARegularFileWithinTheBound) {
  testing::TempDir dir;
  std::ofstream(dir.Join("file")) << "0123456789";
  std::ofstream(dir.Join("secret")) << "root only";
  ASSERT_EQ(::mkfifo(dir.Join("fifo").c_str(), 0600), 0);
  std::filesystem::create_directory(dir.Join("dir"));
  std::filesystem::create_symlink(dir.Join("secret"), dir.Join("link"));
  std::filesystem::create_symlink("/dev/zero", dir.Join("zero"));

  struct Case {
    std::string name;
    size_t max_bytes;
    std::string content;  // when read
    std::string err;      // else
    const Error* is;
  };
  const std::vector<Case> cases = {
      {"file", 10, "0123456789", "", nullptr},
      {"file", 9, "", "read " + dir.Join("file") + ": file too large", &kErrFileTooLarge},
      {"fifo", 10, "", "read " + dir.Join("fifo") + ": not a regular file", &kErrNotRegularFile},
      {"dir", 10, "", "read " + dir.Join("dir") + ": not a regular file", &kErrNotRegularFile},
      {"link", 10, "", "open " + dir.Join("link") + ": too many levels of symbolic links",
       nullptr},
      {"zero", 10, "", "open " + dir.Join("zero") + ": too many levels of symbolic links",
       nullptr},
      {"missing", 10, "", "open " + dir.Join("missing") + ": no such file or directory",
       &kErrNotExist},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " " + std::to_string(c.max_bytes));
    auto read = ReadRegularFile(dir.Join(c.name), c.max_bytes);
    if (c.err.empty()) {
      ASSERT_TRUE(read.has_value()) << read.error().Text();
      EXPECT_EQ(*read, c.content);
      continue;
    }
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().Text(), c.err);
    if (c.is != nullptr) {
      EXPECT_TRUE(Is(read.error(), *c.is));
    }
  }
}

TEST(ReadRegularFileTest, ReadsAnEmptyAndALargeFile) {
  testing::TempDir dir;
  std::ofstream(dir.Join("empty")).flush();
  const std::string large(100000, 'x');
  std::ofstream(dir.Join("large")) << large;
  EXPECT_EQ(ReadRegularFile(dir.Join("empty"), 0), "");
  EXPECT_EQ(ReadRegularFile(dir.Join("large"), large.size()), large);

  // A file longer than its size said (as /proc's are) is stopped at the bound.
  auto grown = ReadRegularFile("/proc/self/status", 10);
  ASSERT_FALSE(grown.has_value());
  EXPECT_TRUE(Is(grown.error(), kErrFileTooLarge)) << grown.error().Text();
  EXPECT_TRUE(ReadRegularFile("/proc/self/status", 1 << 20).has_value());
}

}  // namespace
}  // namespace quorlet::base
