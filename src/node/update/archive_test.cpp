/*
 * Builds tar archives in memory from small entries, gzips them and hands them to ExtractBinary,
 * then compares the bytes or the error that comes back. Most tests are tables of named cases run
 * in one loop, with the case name put into the failure message. The remaining tests use fixture
 * files from disk, content at and above the size bound, and a long archive whose binary comes
 * last.
 */
#include "node/update/archive.h"

#include <string>

#include <gtest/gtest.h>

#include "base/fs.h"
#include "node/update/errors.h"
#include "node/update/testing/archive_builder.h"

namespace quorlet::node::update {
namespace {

using testing::End;
using testing::Entry;
using testing::Gzip;
using testing::LongName;
using testing::Pax;
using testing::Tar;
using testing::TarEntry;

// The literal is in two pieces because a hex escape takes in every hex digit that follows it: in
// one piece the E of ELF would become part of the escape.
constexpr char kBinary[] = "\x7f" "ELF the binary";

// Decoy entries pass content of their own, so that taking the wrong entry shows up as bytes other
// than kBinary.
std::string File(std::string name, std::string content = kBinary) {
  return Entry({.name = std::move(name), .content = std::move(content)});
}

// The default content differs from kBinary, so an extraction that wrongly took such an entry would
// fail the comparison even where it reported success.
std::string Typed(std::string name, char type, std::string content = "not it") {
  return Entry({.name = std::move(name), .type = type, .content = std::move(content)});
}

base::Result<base::Bytes> Extract(const std::string& archive) {
  return ExtractBinary(base::AsBytes(archive), "quorlet");
}

TEST(ExtractBinary, FindsTheFirstRegularFileNamedQuorlet) {
  // 150 characters do not fit the 100-byte name field of a tar header, so these paths have to
  // travel in a GNU long-name entry or a pax record.
  const std::string long_dir(150, 'd');
  struct Case {
    std::string name, tar;
  };
  // In most cases decoys stand before the entry that counts, so passing needs both skipping them
  // and reading on. In the two long-path cases the header's own name does not match; only the
  // overriding name ends in "quorlet". In "first of two" the later entry has other content, which
  // rules out taking the last match.
  const Case cases[] = {
      {"at the top", Tar({File("README.md", "read me"), File("quorlet")})},
      {"dot slash", Tar({File("./quorlet")})},
      {"release/bin", Tar({Typed("release/", '5', ""), Typed("release/bin/", '5', ""),
                           File("release/bin/quorlet")})},
      {"old entry without type", Tar({Entry({.name = "quorlet", .type = '\0',
                                             .content = kBinary, .old_style = true})})},
      {"directory first", Tar({Typed("quorlet/", '5', ""), File("quorlet/quorlet")})},
      {"old directory first", Tar({Entry({.name = "quorlet/", .type = '\0', .old_style = true}),
                                   File("quorlet")})},
      {"symbolic link first", Tar({Entry({.name = "quorlet", .type = '2', .link = "x"}),
                                   File("x/quorlet")})},
      {"hard link first", Tar({File("other", "other bytes"),
                               Entry({.name = "quorlet", .type = '1', .link = "other"}),
                               File("bin/quorlet")})},
      // Types libarchive would read as regular files.
      {"contiguous file first", Tar({Typed("quorlet", '7'), File("quorlet")})},
      {"unknown type first", Tar({Typed("quorlet", 'Z'), File("quorlet")})},
      {"GNU long name", Tar({LongName(long_dir + "/quorlet"), File(std::string(100, 'd'))})},
      {"pax path", Tar({Pax("path", long_dir + "/quorlet"), File("placeholder")})},
      {"other names", Tar({File("quorlet.sig", "no"), File("Quorlet", "no"),
                           File("quorlet-old", "no"), File("bin/quorlet")})},
      {"first of two", Tar({File("a/quorlet"), File("b/quorlet", "second")})},
      {"no end blocks", File("quorlet")},
  };
  for (const Case& c : cases) {
    auto got = Extract(Gzip(c.tar));
    // The result is dereferenced below, so a failure has to end the test here.
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().Text();
    EXPECT_EQ(base::AsText(*got), kBinary) << c.name;
  }
}

// QUORLET_UPDATE_TESTDATA names the directory that the fixtures are read from. They check the
// reader against another tar writer, not just against the builder used in the other tests.
TEST(ExtractBinary, ReadsArchivesMadeByGNUTar) {
  for (const char* fixture : {"gnu-long-name.tar.gz", "pax-long-name.tar.gz"}) {
    auto archive = base::ReadFile(std::string(QUORLET_UPDATE_TESTDATA) + "/" + fixture);
    ASSERT_TRUE(archive.has_value()) << fixture;
    auto got = Extract(*archive);
    ASSERT_TRUE(got.has_value()) << fixture << ": " << got.error().Text();
    EXPECT_EQ(base::AsText(*got), "binary behind a long name\n") << fixture;
  }
}

TEST(ExtractBinary, PassesOverWhatIsNotTheBinary) {
  struct Case {
    std::string name, tar;
  };
  // These are readable archives, so the error has to be ErrNoBinaryEntry and not a read error.
  // "nothing at all" is a valid gzip stream of zero bytes, unlike the empty input further down,
  // which is not gzip. In the two "elsewhere" cases the header says "quorlet" but the overriding
  // name does not, and the overriding name must win.
  const Case cases[] = {
      {"empty archive", End()},
      {"nothing at all", ""},
      {"other files", Tar({File("quorlet.tar"), File("bin/quorlet2")})},
      {"directory", Tar({Typed("quorlet/", '5', "")})},
      {"old directory",
       Tar({Entry({.name = "release/quorlet/", .type = '\0', .old_style = true})})},
      {"symbolic link", Tar({Entry({.name = "quorlet", .type = '2', .link = "/bin/sh"})})},
      {"hard link",
       Tar({File("sh", "shell"), Entry({.name = "quorlet", .type = '1', .link = "sh"})})},
      {"contiguous file", Tar({Typed("quorlet", '7')})},
      {"fifo", Tar({Typed("quorlet", '6', "")})},
      {"pax path elsewhere", Tar({Pax("path", "bin/quorlet-old"), File("quorlet")})},
      {"GNU long name elsewhere", Tar({LongName("bin/quorlet-old"), File("quorlet")})},
  };
  for (const Case& c : cases) {
    auto got = Extract(Gzip(c.tar));
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_TRUE(base::Is(got.error(), ErrNoBinaryEntry)) << c.name << ": " << got.error().Text();
  }
}

TEST(ExtractBinary, BoundsTheBinary) {
  // The bound itself is allowed: 33554432 bytes pass and 33554433 fail.
  const std::string at_bound(kMaxBinaryBytes, 'b');
  auto fits = Extract(Gzip(Tar({File("quorlet", at_bound)})));
  ASSERT_TRUE(fits.has_value()) << fits.error().Text();
  EXPECT_EQ(fits->size(), kMaxBinaryBytes);
  // Held in memory of its own size, not in twice the bound.
  EXPECT_EQ(fits->capacity(), kMaxBinaryBytes);

  auto over = Extract(Gzip(Tar({File("quorlet", at_bound + "b")})));
  ASSERT_FALSE(over.has_value());
  EXPECT_TRUE(base::Is(over.error(), ErrEntryTooLarge)) << over.error().Text();

  // A size claimed in the header fails before anything is read.
  auto claimed = Extract(Gzip(Tar({Entry({.name = "quorlet", .content = "small",
                                          .declared_size = kMaxBinaryBytes + 1})})));
  // The entry holds only the five bytes of "small", so the error can come from the declared size
  // alone.
  ASSERT_FALSE(claimed.has_value());
  EXPECT_TRUE(base::Is(claimed.error(), ErrEntryTooLarge)) << claimed.error().Text();

  // A pax size above the bound counts as the declared size.
  auto pax = Extract(Gzip(Tar({Pax("size", std::to_string(kMaxBinaryBytes + 1)),
                               File("quorlet", "small")})));
  ASSERT_FALSE(pax.has_value());
  EXPECT_TRUE(base::Is(pax.error(), ErrEntryTooLarge)) << pax.error().Text();
}

// Headers at every offset within the reader's chunks, and a pax header
// longer than a chunk, in front of the binary.
TEST(ExtractBinary, FindsTheBinaryFarIntoTheArchive) {
  std::string tar;
  // Content sizes run from 0 to 399 * 37 = 14763 bytes, about 2.9 MB in all, so the headers fall
  // at ever-changing distances from one another.
  for (int i = 0; i < 400; ++i) {
    tar += File("doc/" + std::to_string(i), std::string(static_cast<size_t>(i) * 37, 'x'));
  }
  // A decoy with the right name but the wrong type, late in the stream.
  tar += Typed("quorlet", '7');
  // A pax comment changes nothing about the entry it precedes, so its 204800 bytes must be read
  // past without losing the binary's header.
  tar += Pax("comment", std::string(200 * 1024, 'c'));
  tar += File("quorlet");
  // The entries were joined by hand, so the end blocks are added here.
  auto got = Extract(Gzip(tar + End()));
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(base::AsText(*got), kBinary);
}

// Bytes that compress badly, so that a cut in the gzip stream falls
// inside the entry.
std::string Noise(size_t size) {
  std::string out(size, '\0');
  // The fixed seed makes the bytes, and so the place of the cut, the same on every run.
  uint32_t x = 12345;
  for (char& c : out) {
    // Unsigned arithmetic wraps modulo 2^32. The first step gives 3554416254, whose top byte is
    // 211. The top byte is used because the low bits of such a generator repeat after short
    // periods.
    x = x * 1103515245 + 12345;
    c = static_cast<char>(x >> 24);
  }
  return out;
}

TEST(ExtractBinary, ReportsBrokenArchives) {
  const std::string good = Tar({File("quorlet")});
  const std::string gz = Gzip(good);
  // A mebibyte of noise stays about that size when compressed, so half of the stream ends well
  // past the tar header and inside the content.
  const std::string big = Gzip(Tar({File("quorlet", Noise(1 << 20))}));
  std::string bad_sum = good;
  // The checksum field of a tar header begins at byte 148. A 7 as the first of its six octal
  // digits means at least 229376, more than the 512 * 255 = 130560 that the bytes of a header can
  // add up to.
  bad_sum[148] = '7';
  struct Case {
    std::string name, bytes;
    std::string want;  // the text; "*" at its end matches any rest
  };
  // The wanted texts tell the stages apart: opening the gzip data, reading a tar header, and
  // reading an entry's content. "entry cut short" keeps the 512-byte header and 5 of the 15
  // content bytes, so the header is accepted and the failure comes from the content.
  const Case cases[] = {
      {"plain tar", good, "open release archive: not gzip data"},
      {"not gzip", "this is not an archive at all", "open release archive: not gzip data"},
      {"empty", "", "open release archive: not gzip data"},
      {"gzip inside gzip", Gzip(gz), "open release archive: gzip data inside gzip data"},
      {"gzip header cut short", gz.substr(0, 6), "open release archive: *"},
      {"gzip of text", Gzip(std::string(2048, 'z')), "read release archive: *"},
      {"damaged header", Gzip(bad_sum), "read release archive: *"},
      {"entry cut short", Gzip(good.substr(0, 512 + 5)), "read release archive entry: *"},
      {"gzip stream cut short", big.substr(0, big.size() / 2), "read release archive entry: *"},
  };
  for (const Case& c : cases) {
    auto got = Extract(c.bytes);
    ASSERT_FALSE(got.has_value()) << c.name;
    const std::string& text = got.error().Text();
    if (c.want.ends_with('*')) {
      const std::string prefix = c.want.substr(0, c.want.size() - 1);
      EXPECT_TRUE(text.starts_with(prefix)) << c.name << ": " << text;
      // The text must go on after the prefix, so an error that lost its cause fails here.
      EXPECT_GT(text.size(), prefix.size()) << c.name;
    } else {
      EXPECT_EQ(text, c.want) << c.name;
    }
  }
}

}  // namespace
}  // namespace quorlet::node::update
