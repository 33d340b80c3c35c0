/*
 * Drives the drain with a regular file, a pipe and a scripted reader, one for each way it can end:
 * the limit, nothing ready, and an error.
 */
#include "node/term/drain.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace quorlet::node::term {
namespace {

// Turns a failed read into an error that carries errno, which the drain needs to tell EINTR from
// other failures.
base::Result<size_t> ReadFd(int fd, std::span<uint8_t> buffer) {
  ssize_t n = ::read(fd, buffer.data(), buffer.size());
  if (n < 0) return base::Fail(base::Error::Errno(errno));
  return static_cast<size_t>(n);
}

// A regular file never runs dry before its end, so only the limit stops
// the drain of a 2 MiB file.
TEST(DrainOutputTest, StopsAtOneMebibyteInPiecesOf32KiB) {
  char path[] = "/tmp/quorlet-drain-XXXXXX";
  int fd = ::mkostemp(path, O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // The open descriptor keeps the file usable without its name, so no file stays in /tmp when an
  // assertion ends the test early.
  std::filesystem::remove(path);
  std::vector<uint8_t> content(2 * 1024 * 1024);
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(i * 7);
  ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  ASSERT_EQ(::lseek(fd, 0, SEEK_SET), 0);

  size_t largest_request = 0;
  base::Bytes tail = DrainOutput([&](std::span<uint8_t> buffer) {
    largest_request = std::max(largest_request, buffer.size());
    return ReadFd(fd, buffer);
  });
  EXPECT_EQ(tail.size(), kDrainLimit);
  EXPECT_TRUE(std::equal(tail.begin(), tail.end(), content.begin()));
  EXPECT_EQ(largest_request, kDrainPiece);
  // The file position counts every byte taken, so a read beyond the limit would show here even if
  // its bytes were dropped.
  EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), static_cast<off_t>(kDrainLimit));
  ::close(fd);
}

TEST(DrainOutputTest, StopsWhenNothingIsReady) {
  int fds[2];
  // The write end stays open, so there is no end of file after "abc". O_NONBLOCK makes the next
  // read fail with EAGAIN where it would otherwise block for good.
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
  ASSERT_EQ(::write(fds[1], "abc", 3), 3);
  base::Bytes tail = DrainOutput([&](std::span<uint8_t> b) { return ReadFd(fds[0], b); });
  EXPECT_EQ(tail, (base::Bytes{'a', 'b', 'c'}));
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(DrainOutputTest, RetriesInterruptedReadsAndStopsAtOtherErrors) {
  int calls = 0;
  // The script is EINTR, one byte, then EIO. A result of just "x" shows that the interrupted piece
  // left nothing behind, and three calls show that EIO is not retried.
  base::Bytes tail = DrainOutput([&](std::span<uint8_t> buffer) -> base::Result<size_t> {
    switch (calls++) {
      case 0:
        return base::Fail(base::Error::Errno(EINTR));
      case 1:
        buffer[0] = 'x';
        return size_t{1};
      case 2:
        return base::Fail(base::Error::Errno(EIO));
      default:
        ADD_FAILURE() << "read after an error";
        return size_t{0};
    }
  });
  EXPECT_EQ(tail, (base::Bytes{'x'}));
  EXPECT_EQ(calls, 3);
}

}  // namespace
}  // namespace quorlet::node::term
