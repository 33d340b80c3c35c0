// Release archives for tests: tar entries written block by block, so that
// a test can give any type flag and header form, and gzip over them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorlet::node::update::testing {

struct TarEntry {
  std::string name;  // at most 100 bytes; longer names need LongName or Pax
  char type = '0';
  std::string content;
  std::string link;  // the link target of types '1' and '2'
  // The size written in the header; the content's size when unset.
  std::optional<uint64_t> declared_size;
  // A header without the "ustar" magic, as old tar programs wrote.
  bool old_style = false;
};

// One entry: its header block and its content padded to whole blocks.
std::string Entry(const TarEntry& entry);
// A GNU long-name entry ("././@LongLink", type 'L') giving the name of the
// entry that follows it.
std::string LongName(std::string_view name);
// A pax extended header (type 'x') with one record, for the entry that
// follows it.
std::string Pax(std::string_view key, std::string_view value);
// The two zero blocks that end an archive.
std::string End();
// The entries, in order, and the end.
std::string Tar(std::initializer_list<std::string> entries);

// `data` gzip-compressed.
std::string Gzip(std::string_view data);

}  // namespace quorlet::node::update::testing
