/*
 * Feeds InputReader from scripted chunks and from real descriptors. Chunks plays the source,
 * deciding how the bytes are split between reads and where a read fails; Lines drains the reader
 * into a list that ends with the failure, so one comparison covers the lines, their order and how
 * the input ended. Limited reads are followed by an unlimited one to show which bytes stayed.
 */
#include "cmd/quorlet/input_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quorlet::cmd {
namespace {

// Hands out the chunks one read at a time; an empty optional is a failed
// read, and after the last chunk the input ends.
InputReader::Source Chunks(std::vector<std::optional<std::string>> chunks) {
  return [queue = std::deque<std::optional<std::string>>(chunks.begin(), chunks.end())](
             std::span<char> buf) mutable -> base::Result<size_t> {
    if (queue.empty()) return size_t{0};
    std::optional<std::string> next = std::move(queue.front());
    queue.pop_front();
    if (!next) return base::Fail(base::Error("input error"));
    const size_t n = std::min(buf.size(), next->size());
    std::copy_n(next->data(), n, buf.data());
    // What did not fit goes back to the front for the next read: the 10001-byte line reaches a
    // 4096-byte buffer as 4096, 4096 and 1809 bytes.
    if (n < next->size()) queue.push_front(next->substr(n));
    return n;
  };
}

// Every line until the first failure, which ends the list as "!<text>".
std::vector<std::string> Lines(InputReader& reader) {
  std::vector<std::string> lines;
  for (;;) {
    auto line = reader.ReadLine();
    if (!line) {
      lines.push_back("!" + line.error().Text());
      return lines;
    }
    lines.push_back(*line);
  }
}

TEST(InputReaderTest, LinesKeepTheirEndsAndNothingIsLostBetweenThem) {
  const std::string long_line = std::string(10000, 'x') + "\n";
  struct Case {
    std::string name;
    std::vector<std::optional<std::string>> chunks;
    std::vector<std::string> lines;
  };
  // In the last row the read error never shows: "ab" is returned in its place, and the next call
  // reads on to "c\n".
  const std::vector<Case> cases = {
      {"answers piped at once", {"y\n\nmain\n"}, {"y\n", "\n", "main\n", "!EOF"}},
      {"a byte at a time", {"y", "\n", "\n", "n", "o"}, {"y\n", "\n", "no", "!EOF"}},
      {"a last line without a line end", {"yes"}, {"yes", "!EOF"}},
      {"no input", {}, {"!EOF"}},
      {"a line longer than the buffer", {long_line, "n\n"}, {long_line, "n\n", "!EOF"}},
      {"a failed read before a line", {"y\n", std::nullopt}, {"y\n", "!input error"}},
      {"a failed read inside a line gives what came", {"ab", std::nullopt, "c\n"},
       {"ab", "c\n", "!EOF"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InputReader reader(Chunks(c.chunks));
    EXPECT_EQ(Lines(reader), c.lines);
  }
}

TEST(InputReaderTest, ALimitedLineFailsOnceItHoldsTheLimitWithoutItsEnd) {
  struct Case {
    std::string name;
    std::vector<std::optional<std::string>> chunks;
    std::string first;  // the limited read: the line, or "!" and the error
    std::string next;   // the unlimited read after it
  };
  // The limit of 4 counts the line end. In the last row "ab" leaves room for 2, so "cd" is taken
  // from the second chunk, the read fails, and "ef\n" is left.
  const std::vector<Case> cases = {
      {"a line of the limit with its end", {"abc\nd\n"}, "abc\n", "d\n"},
      {"a last line below the limit", {"abc"}, "abc", "!EOF"},
      {"the limit reached before the end", {"abcd\ne\n"}, "!line too long", "\n"},
      {"the limit reached across reads", {"ab", "cdef\n"}, "!line too long", "ef\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InputReader reader(Chunks(c.chunks));
    auto first = reader.ReadLine(4);
    EXPECT_EQ(first ? *first : "!" + first.error().Text(), c.first);
    auto next = reader.ReadLine();
    EXPECT_EQ(next ? *next : "!" + next.error().Text(), c.next);
  }
}

TEST(InputReaderTest, ReadsADescriptor) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  ASSERT_EQ(::write(fds[1], "y\n\n", 3), 3);
  // With the write end closed, the reader sees the end of the input after these bytes instead of
  // waiting for more.
  ASSERT_EQ(::close(fds[1]), 0);
  InputReader reader(FdSource(fds[0], "/dev/stdin"));
  EXPECT_EQ(Lines(reader), (std::vector<std::string>{"y\n", "\n", "!EOF"}));
  ASSERT_EQ(::close(fds[0]), 0);
  // A directory opens for reading, but read on it fails with EISDIR, which is an easy way to get a
  // real read error.
  const int dir = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir, 0);
  InputReader unreadable(FdSource(dir, "/dev/stdin"));
  EXPECT_EQ(Lines(unreadable), std::vector<std::string>{"!read /dev/stdin: is a directory"});
  ASSERT_EQ(::close(dir), 0);
}

}  // namespace
}  // namespace quorlet::cmd
