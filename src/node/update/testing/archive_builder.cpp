/*
 * Builds tar and gzip bytes in memory. An entry is laid out by hand at fixed header offsets, which
 * lets a test write headers that a normal archiver would refuse; the long-name and pax helpers are
 * themselves entries placed before the one they describe. Tar joins finished entries and closes
 * the archive, and Gzip compresses the result through libarchive. Input that does not fit aborts
 * the test process instead of yielding a damaged archive.
 */
#include "node/update/testing/archive_builder.h"

#include <archive.h>
#include <archive_entry.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace quorlet::node::update::testing {
namespace {

constexpr size_t kBlock = 512;

void Put(std::string& block, size_t at, std::string_view text) {
  std::memcpy(block.data() + at, text.data(), text.size());
}

// `width` - 1 octal digits and a NUL.
void PutOctal(std::string& block, size_t at, size_t width, uint64_t value) {
  char text[32];
  // For width 8 and value 0755 this gives "0000755", seven digits; the closing NUL is the zero
  // already in the block.
  const int n = std::snprintf(text, sizeof text, "%0*llo", static_cast<int>(width - 1),
                              static_cast<unsigned long long>(value));
  // A value with too many digits would run into the next field.
  if (n != static_cast<int>(width - 1)) std::abort();
  Put(block, at, text);
}

std::string Padded(std::string_view content) {
  std::string out(content);
  // Rounds up to whole blocks: 0 stays 0, 512 stays 512 and 513 becomes 1024.
  out.resize((content.size() + kBlock - 1) / kBlock * kBlock, '\0');
  return out;
}

// libarchive's write callback: it must return the number of bytes taken, and here it takes all of
// them.
la_ssize_t Append(archive*, void* out, const void* data, size_t size) {
  static_cast<std::string*>(out)->append(static_cast<const char*>(data), size);
  return static_cast<la_ssize_t>(size);
}

}  // namespace

std::string Entry(const TarEntry& e) {
  // Exactly 100 bytes fill the field and leave no NUL after them, which tar allows.
  if (e.name.size() > 100 || e.link.size() > 100) std::abort();
  std::string block(kBlock, '\0');
  Put(block, 0, e.name);
  PutOctal(block, 100, 8, 0755);
  PutOctal(block, 108, 8, 0);
  PutOctal(block, 116, 8, 0);
  // A declared size changes the header alone; the content that follows keeps its real length, so
  // the two can disagree.
  PutOctal(block, 124, 12, e.declared_size.value_or(e.content.size()));
  PutOctal(block, 136, 12, 1704067200);
  block[156] = e.type;
  Put(block, 157, e.link);
  if (!e.old_style) {
    // The literal is split so that "\0" and "00" are not read as one octal escape, and the length
    // is given because of the NUL inside.
    Put(block, 257, std::string_view("ustar\0" "00", 8));
  }
  // The checksum counts its own field as spaces.
  Put(block, 148, "        ");
  unsigned sum = 0;
  // Where char is signed, bytes from 0x80 up would otherwise lower the sum.
  for (char c : block) sum += static_cast<unsigned char>(c);
  char text[8];
  std::snprintf(text, sizeof text, "%06o", sum);
  // Six digits and a NUL replace seven of the eight spaces; the last space stays. The sum cannot
  // exceed 512 * 255, which is 377000 in octal, so six digits are enough.
  Put(block, 148, std::string_view(text, 7));
  return block + Padded(e.content);
}

std::string LongName(std::string_view name) {
  return Entry({.name = "././@LongLink", .type = 'L', .content = std::string(name) + '\0'});
}

std::string Pax(std::string_view key, std::string_view value) {
  // "<length> key=value\n", where the length counts itself.
  const std::string rest = " " + std::string(key) + "=" + std::string(value) + "\n";
  // With a rest of 9 bytes the search starts at 10, but "10" adds two digits and makes 11, so it
  // moves on to 11, which fits.
  size_t length = rest.size() + 1;
  while (std::to_string(length).size() + rest.size() != length) ++length;
  return Entry({.name = "PaxHeader", .type = 'x', .content = std::to_string(length) + rest});
}

std::string End() { return std::string(2 * kBlock, '\0'); }

std::string Tar(std::initializer_list<std::string> entries) {
  std::string out;
  for (const std::string& e : entries) out += e;
  return out + End();
}

std::string Gzip(std::string_view data) {
  std::string out;
  archive* w = archive_write_new();
  archive_entry* entry = archive_entry_new();
  archive_entry_set_pathname(entry, "data");
  archive_entry_set_filetype(entry, AE_IFREG);
  archive_entry_set_size(entry, static_cast<la_int64_t>(data.size()));
  // The chain stops at the first failing step. A last block size of 1 keeps libarchive from
  // padding the end of the output, and the close is part of the chain because it flushes what
  // remains into `out`.
  const bool ok = archive_write_add_filter_gzip(w) == ARCHIVE_OK &&
                  archive_write_set_format_raw(w) == ARCHIVE_OK &&
                  archive_write_set_bytes_in_last_block(w, 1) == ARCHIVE_OK &&
                  archive_write_open(w, &out, nullptr, Append, nullptr) == ARCHIVE_OK &&
                  archive_write_header(w, entry) == ARCHIVE_OK &&
                  archive_write_data(w, data.data(), data.size()) ==
                      static_cast<la_ssize_t>(data.size()) &&
                  archive_write_close(w) == ARCHIVE_OK;
  archive_entry_free(entry);
  archive_write_free(w);
  if (!ok) std::abort();
  return out;
}

}  // namespace quorlet::node::update::testing
