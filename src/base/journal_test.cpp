/*
 * Checks the stream match against descriptors of real files and a pipe, and the line prefixes
 * against literal texts. The values that must match come from JournalStreamOf or from fstat of the
 * same descriptor, because device and inode numbers differ from run to run.
 */
#include "base/journal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "base/fd.h"
#include "base/testing/journal_stream.h"
#include "base/testing/temp_dir.h"

namespace quorlet::base {
namespace {

using testing::JournalStreamOf;

TEST(JournalStream, NamesTheFileOpenAtTheDescriptor) {
  testing::TempDir dir;
  UniqueFd err(::open(dir.Join("err").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  UniqueFd other(::open(dir.Join("other").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  // A pipe has a device and an inode of its own too, so it can be named like a file.
  int pipe_fds[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  UniqueFd pipe_read(pipe_fds[0]), pipe_write(pipe_fds[1]);
  struct stat st;
  ASSERT_EQ(::fstat(err.Get(), &st), 0);
  const std::string dev = std::to_string(st.st_dev), ino = std::to_string(st.st_ino);

  // The value with st_ino + 1 is well formed and differs in the inode alone. The malformed ones
  // each spoil a matching value by a missing half, an extra colon, a space or a sign; the long run
  // of nines does not fit 64 bits. In the last row the text is good but fstat fails on descriptor
  // -1.
  struct Case {
    std::string value;
    int fd;
    bool want;
  } cases[] = {
      {JournalStreamOf(err.Get()), err.Get(), true},
      {JournalStreamOf(pipe_write.Get()), pipe_write.Get(), true},
      {JournalStreamOf(other.Get()), err.Get(), false},
      {dev + ":" + std::to_string(st.st_ino + 1), err.Get(), false},
      {"", err.Get(), false},
      {dev, err.Get(), false},
      {dev + ":", err.Get(), false},
      {":" + ino, err.Get(), false},
      {dev + ":" + ino + ":", err.Get(), false},
      {dev + ":" + ino + " ", err.Get(), false},
      {dev + ":+" + ino, err.Get(), false},
      {" " + dev + ":" + ino, err.Get(), false},
      {dev + ":99999999999999999999999", err.Get(), false},
      {JournalStreamOf(err.Get()), -1, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsJournalStream(c.value, c.fd), c.want) << "\"" << c.value << "\" fd " << c.fd;
  }
}

TEST(JournalStream, EveryLineCarriesThePriority) {
  // An empty line still gets its prefix, as "\n\n" shows, while an empty text has no line and
  // stays empty.
  struct Case {
    Priority priority;
    std::string text, want;
  } cases[] = {
      {Priority::kError, "daemon exec: listen: trust_storage\n",
       "<3>daemon exec: listen: trust_storage\n"},
      {Priority::kError, "first\nsecond\n", "<3>first\n<3>second\n"},
      {Priority::kError, "Usage: quorlet version\n\n", "<3>Usage: quorlet version\n<3>\n"},
      {Priority::kWarning, "no line end", "<4>no line end"},
      {Priority::kInfo, "a\nb", "<6>a\n<6>b"},
      {Priority::kDebug, "d\n", "<7>d\n"},
      {Priority::kError, "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(WithPriority(c.priority, c.text), c.want) << c.text;
}

}  // namespace
}  // namespace quorlet::base
