/*
 * Runs the bounded read and the range copy of fs.h on real kernel objects: files, a FIFO, a
 * directory and symbolic links in a temporary directory, as well as pipes and a /proc entry.
 * Tables drive most of it, a row giving an input with the bytes or the error it must produce. The
 * copy test sets up and reads back its targets with WriteAll, ReadAll and ReadFile, so a change to
 * one of those can fail it too.
 */
#include "base/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/fd.h"
#include "base/testing/temp_dir.h"

namespace quorlet::base {
namespace {

// What another account may leave where a regular file is expected: each is
// refused at once, without blocking and without reading past the bound.
TEST(ReadRegularFileTest, RefusesAllButARegularFileWithinTheBound) {
  testing::TempDir dir;
  std::ofstream(dir.Join("file")) << "0123456789";
  std::ofstream(dir.Join("secret")) << "root only";
  // Nobody opens the FIFO for writing, so an open that waited for a writer would hang the test
  // here.
  ASSERT_EQ(::mkfifo(dir.Join("fifo").c_str(), 0600), 0);
  std::filesystem::create_directory(dir.Join("dir"));
  // The target is nine readable bytes, within the bound of 10: if the link were followed, the read
  // would succeed and the case would fail.
  std::filesystem::create_symlink(dir.Join("secret"), dir.Join("link"));
  std::filesystem::create_symlink("/dev/zero", dir.Join("zero"));

  struct Case {
    std::string name;
    size_t max_bytes;
    std::string content;  // when read
    std::string err;      // else
    // Null where only the text of the error is compared.
    const Error* is;
  };
  // The file holds exactly ten bytes, so the first two rows pin the bound as inclusive: 10 reads
  // it, 9 refuses it.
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
  // A bound equal to the size is enough, even when both are 0.
  EXPECT_EQ(ReadRegularFile(dir.Join("empty"), 0), "");
  EXPECT_EQ(ReadRegularFile(dir.Join("large"), large.size()), large);

  // A file longer than its size said (as /proc's are) is stopped at the bound.
  auto grown = ReadRegularFile("/proc/self/status", 10);
  ASSERT_FALSE(grown.has_value());
  EXPECT_TRUE(Is(grown.error(), kErrFileTooLarge)) << grown.error().Text();
  // The same entry reads under a roomy bound, so the refusal above came from the bound and not
  // from /proc.
  EXPECT_TRUE(ReadRegularFile("/proc/self/status", 1 << 20).has_value());
}

// Into a file the kernel copies; into a pipe, which it cannot copy to, the
// bytes go a piece at a time. Either way they land at the target's
// position, and a source that ends sooner is an error.
TEST(CopyRangeTest, CopiesTheRangeToTheTargetsPosition) {
  testing::TempDir dir;
  std::string source(200000, '\0');
  // A period of 23 shares no factor with a power of two, so a piece of such a size that is skipped
  // or repeated shifts the pattern and shows in the comparison.
  for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<char>('a' + i % 23);
  std::ofstream(dir.Join("source")) << source;
  UniqueFd in(::open(dir.Join("source").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(in.Valid());

  struct Case {
    bool to_pipe;
    int64_t offset;
    int64_t length;
    int want;  // 0 or the errno
  };
  // The source has 200000 bytes: 100000 + 100001 and 199999 + 2 both end one byte past it, while
  // an empty range at its very end is fine.
  const Case cases[] = {
      {false, 0, 200000, 0},
      {false, 1000, 150000, 0},
      {false, 200000, 0, 0},
      {false, 100000, 100001, ENODATA},
      {true, 70000, 130000, 0},
      {true, 0, 0, 0},
      {true, 199999, 2, ENODATA},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.to_pipe << " " << c.offset << " " << c.length);
    std::string got;
    int copied = -1;
    if (c.to_pipe) {
      int ends[2];
      ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
      UniqueFd read_end(ends[0]), write_end(ends[1]);
      // Nothing reads the pipe until the copy has returned, so it must hold the largest row whole:
      // 4 + 130000 bytes, more than Linux's usual 64 KiB. With less room the copy would block for
      // good.
      ASSERT_GE(::fcntl(write_end.Get(), F_SETPIPE_SZ, 256 * 1024), 256 * 1024);
      // Moves the target's position to 4; a copy that started at 0 would overwrite these bytes.
      ASSERT_EQ(WriteAll(write_end.Get(), AsBytes("head")), 0);
      copied = CopyRange(in.Get(), c.offset, c.length, write_end.Get());
      // ReadAll sees the end of the pipe only once its write end is closed.
      write_end.Reset();
      ASSERT_EQ(ReadAll(read_end.Get(), got), 0);
    } else {
      UniqueFd out(
          ::open(dir.Join("target").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
      ASSERT_TRUE(out.Valid());
      ASSERT_EQ(WriteAll(out.Get(), AsBytes("head")), 0);
      copied = CopyRange(in.Get(), c.offset, c.length, out.Get());
      got = ReadFile(dir.Join("target")).value();
    }
    EXPECT_EQ(copied, c.want);
    // After ENODATA part of the range may already be in the target, so its content is left
    // unchecked.
    if (c.want == 0) {
      EXPECT_EQ(got, "head" + source.substr(static_cast<size_t>(c.offset),
                                            static_cast<size_t>(c.length)));
    }
  }

  // The range itself is valid, so the error has to come from the write side.
  UniqueFd read_only(::open(dir.Join("source").c_str(), O_RDONLY | O_CLOEXEC));
  EXPECT_EQ(CopyRange(in.Get(), 0, 10, read_only.Get()), EBADF);
}

}  // namespace
}  // namespace quorlet::base
