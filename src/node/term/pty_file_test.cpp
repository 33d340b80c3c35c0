/*
 * Exercises PtyFile on plain pipes, which block, fill up and end on demand without a terminal or a
 * child process. One end belongs to the PtyFile and the test drives the other. The blocking cases
 * run the operation in a second thread, then close, stop, drain or feed the pipe, and join before
 * they look at the result, which the two threads share without a lock.
 */
#include "node/term/pty_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "node/term/testing/test_support.h"

namespace quorlet::node::term {
namespace {

struct PipeFile {
  std::unique_ptr<PtyFile> file;
  int fd;                // the file's own end
  base::UniqueFd other;  // the other end of the pipe
};

// The file is the read end (or, with `write_end`, the write end) of a pipe.
PipeFile MakePipeFile(bool write_end) {
  int fds[2];
  // Both ends are non-blocking: PtyFile needs it for its own end, and the loops that fill or drain
  // a pipe need it to stop.
  EXPECT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
  int own = write_end ? fds[1] : fds[0];
  // The PtyFile now owns the descriptor; the number is kept for comparing and probing, not for
  // closing.
  auto file = PtyFile::Open(base::UniqueFd(own));
  EXPECT_TRUE(file.has_value());
  return {std::move(*file), own, base::UniqueFd(write_end ? fds[0] : fds[1])};
}

void FillPipe(int fd) {
  std::vector<uint8_t> block(65536, 'a');
  // Ends when the full pipe refuses more with EAGAIN; on a blocking descriptor it would hang.
  while (::write(fd, block.data(), block.size()) > 0) {
  }
}

TEST(PtyFileTest, ReadWaitsForDataThenEnd) {
  PipeFile p = MakePipeFile(false);
  pid_t main_tid = CurrentThreadId();
  std::jthread writer([&] {
    // Writes once the main thread is in poll, so Read has to wait and be woken by the data.
    WaitUntilInPoll(main_tid);
    EXPECT_EQ(::write(p.other.Get(), "hi", 2), 2);
  });
  uint8_t buffer[8];
  auto n = p.file->Read(buffer);
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(std::string(buffer, buffer + *n), "hi");
  writer.join();
  // Closing the last write end makes the next Read give 0 instead of waiting.
  p.other.Reset();
  auto end = p.file->Read(buffer);
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(*end, 0u);
}

TEST(PtyFileTest, CloseFailsABlockedRead) {
  PipeFile p = MakePipeFile(false);
  base::Result<size_t> result = size_t{0};
  TestThread reader = StartBlocked([&] {
    uint8_t buffer[8];
    result = p.file->Read(buffer);
  });
  ASSERT_TRUE(p.file->Close().has_value());
  reader.thread.join();
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(base::Is(result.error(), kErrFileClosed));

  // A second Close is an error, not a repeat of the first success.
  EXPECT_FALSE(p.file->Close().has_value());
  uint8_t buffer[1];
  EXPECT_TRUE(base::Is(p.file->Read(buffer).error(), kErrFileClosed));
  EXPECT_TRUE(base::Is(p.file->ReadNow(buffer).error(), kErrFileClosed));
  EXPECT_TRUE(base::Is(p.file->Write(base::AsBytes("x")).error(), kErrFileClosed));
  // The descriptor itself is gone.
  EXPECT_EQ(::fcntl(p.fd, F_GETFD), -1);
}

TEST(PtyFileTest, StopReadsReturnsABlockedReadAndLaterReads) {
  PipeFile p = MakePipeFile(false);
  base::Result<size_t> result = size_t{0};
  TestThread reader = StartBlocked([&] {
    uint8_t buffer[8];
    result = p.file->Read(buffer);
  });
  p.file->StopReads();
  reader.thread.join();
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(base::Is(result.error(), kErrReadsStopped));

  // Data is there, but Read no longer takes it; ReadNow still does.
  ASSERT_EQ(::write(p.other.Get(), "x", 1), 1);
  uint8_t buffer[4];
  EXPECT_TRUE(base::Is(p.file->Read(buffer).error(), kErrReadsStopped));
  // Takes the one byte, which leaves the pipe empty for the EAGAIN check that follows.
  EXPECT_EQ(p.file->ReadNow(buffer).value_or(0), 1u);
  auto empty = p.file->ReadNow(buffer);
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(base::FindErrno(empty.error()), EAGAIN);
}

TEST(PtyFileTest, WriteWaitsWhileFullAndCloseFailsIt) {
  PipeFile p = MakePipeFile(true);
  // A full pipe makes the next write wait, so the writer thread blocks.
  FillPipe(p.fd);
  // Stopping reads must leave a waiting writer waiting.
  p.file->StopReads();
  base::Result<size_t> result = size_t{0};
  TestThread writer = StartBlocked([&] { result = p.file->Write(base::AsBytes("more")); });
  ASSERT_TRUE(p.file->Close().has_value());
  writer.thread.join();
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(base::Is(result.error(), kErrFileClosed));
}

TEST(PtyFileTest, WriteResumesOnceThereIsRoom) {
  PipeFile p = MakePipeFile(true);
  FillPipe(p.fd);
  base::Result<size_t> result = size_t{0};
  TestThread writer = StartBlocked([&] { result = p.file->Write(base::AsBytes("tail")); });
  std::vector<uint8_t> sink(1 << 20);
  // Empties the pipe until it would block, which makes room for the waiting writer. The loop may
  // pick up "tail" as well, which does no harm, as the test checks just the count Write returned.
  while (::read(p.other.Get(), sink.data(), sink.size()) > 0) {
  }
  writer.thread.join();
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, 4u);
}

TEST(PtyFileTest, WithRunsOnTheDescriptorUntilClosed) {
  PipeFile p = MakePipeFile(false);
  auto fd = p.file->With([](int raw) -> base::Result<int> { return raw; });
  ASSERT_TRUE(fd.has_value());
  EXPECT_EQ(*fd, p.fd);
  ASSERT_TRUE(p.file->Close().has_value());
  // The operation would succeed, so the error shows that it was not run on the closed file.
  auto after = p.file->With([](int) -> base::Status { return base::Ok(); });
  ASSERT_FALSE(after.has_value());
  EXPECT_TRUE(base::Is(after.error(), kErrFileClosed));
}

}  // namespace
}  // namespace quorlet::node::term
