// A lenient CBOR reader for the day files: any well-formed item is
// accepted (definite or indefinite lengths, tags, every float width);
// callers decide which kinds fit their members. Claimed lengths are
// checked against the bytes left before anything is taken or allocated.
#pragma once

#include <cstdint>
#include <string>

#include "base/bytes.h"
#include "base/result.h"

namespace quorlet::node::metrics {

struct CborHead {
  uint8_t major = 0;
  uint8_t info = 0;   // additional information, 0..31
  uint64_t arg = 0;   // the argument, or a float's bits for major 7
  bool indefinite = false;

  bool IsNull() const { return major == 7 && (info == 22 || info == 23); }
  bool IsFloat() const { return major == 7 && info >= 25 && info <= 27; }
  // The float's value; only for IsFloat heads.
  double FloatValue() const;
  // The kind's name, for mismatch errors.
  const char* KindName() const;
};

class CborReader {
 public:
  // Nesting of lists, maps and tags beyond this is refused.
  static constexpr int kMaxDepth = 32;

  explicit CborReader(base::ByteView data) : data_(data) {}

  base::Result<CborHead> ReadHead();
  // Consumes a break byte (FF) when it comes next.
  bool ConsumeBreak();
  // Skips one whole data item at `depth`.
  base::Status Skip(int depth);
  // The content of a text string whose head was just read.
  base::Result<std::string> ReadText(const CborHead& head);

  // Calls member(key, depth + 1) for each pair of a map whose head was just
  // read; member must consume exactly one value. Keys must be texts.
  template <class Member>
  base::Status ForEachPair(const CborHead& head, int depth, Member member);

  // Calls element(depth + 1) for each element of a list whose head was just read.
  template <class Element>
  base::Status ForEachElement(const CborHead& head, int depth, Element element);

  bool AtEnd() const { return pos_ == data_.size(); }
  size_t Position() const { return pos_; }
  size_t Remaining() const { return data_.size() - pos_; }

 private:
  base::Result<base::ByteView> Take(uint64_t n);
  base::Status CheckDepth(int depth) const;

  base::ByteView data_;
  size_t pos_ = 0;
};

// "cbor: cannot decode <kind> into <target>".
base::Error CborMismatch(const CborHead& head, const char* target);

template <class Member>
base::Status CborReader::ForEachPair(const CborHead& head, int depth, Member member) {
  if (auto s = CheckDepth(depth + 1); !s) return s;
  for (uint64_t i = 0; head.indefinite || i < head.arg; ++i) {
    if (head.indefinite && ConsumeBreak()) break;
    auto key_head = ReadHead();
    if (!key_head) return base::Fail(key_head.error());
    if (key_head->major != 3) return base::Fail(CborMismatch(*key_head, "map key"));
    auto key = ReadText(*key_head);
    if (!key) return base::Fail(key.error());
    if (auto s = member(*key, depth + 1); !s) return s;
  }
  return {};
}

template <class Element>
base::Status CborReader::ForEachElement(const CborHead& head, int depth, Element element) {
  if (auto s = CheckDepth(depth + 1); !s) return s;
  for (uint64_t i = 0; head.indefinite || i < head.arg; ++i) {
    if (head.indefinite && ConsumeBreak()) break;
    if (auto s = element(depth + 1); !s) return s;
  }
  return {};
}

}  // namespace quorlet::node::metrics
