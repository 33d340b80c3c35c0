// The encoder measures the value first, checking what may be written, so the
// output is allocated once at its exact size: no partial copies of a
// message are left behind in released buffers, and an oversized result is
// refused before anything is allocated.
#include <algorithm>

#include "base/format.h"
#include "base/utf8.h"
#include "wire/cbor.h"
#include "wire/encode_members.h"
#include "wire/errors.h"

namespace quorlet::wire {
namespace {

// The values go in the top three bits of an item's first byte: PutHead shifts them left by 5, so
// kMajorMap becomes 0xA0.
enum Major : uint8_t {
  kMajorUnsigned = 0,
  kMajorNegative = 1,
  kMajorBytes = 2,
  kMajorText = 3,
  kMajorList = 4,
  kMajorMap = 5,
};

constexpr uint8_t kFalse = 0xF4;
constexpr uint8_t kTrue = 0xF5;
constexpr uint8_t kNull = 0xF6;

// These thresholds have to match the branches of PutHead, or the measured size no longer equals
// what is written. 255 needs 2 bytes, 256 needs 3.
size_t HeadSize(uint64_t arg) {
  if (arg < 24) return 1;
  if (arg <= 0xFF) return 2;
  if (arg <= 0xFFFF) return 3;
  if (arg <= 0xFFFFFFFF) return 5;
  return 9;
}

// The low five bits hold an argument below 24 directly; 24 to 27 announce 1, 2, 4 or 8 bytes that
// follow. The first branch that fits is the shortest form, which deterministic CBOR requires.
void PutHead(base::Bytes& out, uint8_t major, uint64_t arg) {
  const auto initial = static_cast<uint8_t>(major << 5);
  size_t follow;
  if (arg < 24) {
    out.push_back(static_cast<uint8_t>(initial | arg));
    return;
  } else if (arg <= 0xFF) {
    out.push_back(initial | 24);
    follow = 1;
  } else if (arg <= 0xFFFF) {
    out.push_back(initial | 25);
    follow = 2;
  } else if (arg <= 0xFFFFFFFF) {
    out.push_back(initial | 26);
    follow = 4;
  } else {
    out.push_back(initial | 27);
    follow = 8;
  }
  // Most significant byte first: 256 has follow = 2, so the shifts are 8 and then 0, giving 01 00.
  // Testing before the decrement ends the loop at zero without wrapping the unsigned index.
  for (size_t i = follow; i-- > 0;) out.push_back(static_cast<uint8_t>(arg >> (8 * i)));
}

void PutString(base::Bytes& out, uint8_t major, std::string_view s) {
  PutHead(out, major, s.size());
  out.insert(out.end(), s.begin(), s.end());
}

size_t TextSize(std::string_view s) { return HeadSize(s.size()) + s.size(); }

// Adds the encoded size of `v` at `depth` to `size`; false for a value that
// may not be written.
bool Measure(const Value& v, int depth, size_t& size) {
  switch (v.kind()) {
    case Value::Kind::kNull:
    case Value::Kind::kBool:
      size += 1;
      return true;
    case Value::Kind::kInteger:
      // The sign does not change the size: a negative n is held as the argument -1 - n, so -25
      // carries 24 and takes 2 bytes, as 24 does.
      size += HeadSize(v.AsInteger()->argument);
      return true;
    case Value::Kind::kBytes:
      size += HeadSize(v.AsBytes()->size()) + v.AsBytes()->size();
      return true;
    case Value::Kind::kText:
      // Text has to be refused here, since Write returns nothing and cannot fail.
      if (!base::ValidUTF8(*v.AsText())) return false;
      size += TextSize(*v.AsText());
      return true;
    case Value::Kind::kList:
      // depth counts the containers around this one, so kMaxDepth nested containers pass and one
      // more fails, while a scalar inside the innermost still passes. This also bounds the
      // recursion of Write.
      if (depth >= kMaxDepth) return false;
      size += HeadSize(v.AsList()->size());
      for (const Value& item : *v.AsList()) {
        if (!Measure(item, depth + 1, size)) return false;
      }
      return true;
    case Value::Kind::kMap:
      if (depth >= kMaxDepth) return false;
      size += HeadSize(v.AsMap()->size());
      for (const auto& entry : *v.AsMap()) {
        if (!base::ValidUTF8(entry.key)) return false;
        size += TextSize(entry.key);
        if (!Measure(entry.value, depth + 1, size)) return false;
      }
      return true;
  }
  return false;
}

// Call this only on a value that Measure accepted; nothing is checked again.
void Write(const Value& v, base::Bytes& out) {
  switch (v.kind()) {
    case Value::Kind::kNull:
      out.push_back(kNull);
      return;
    case Value::Kind::kBool:
      out.push_back(*v.AsBool() ? kTrue : kFalse);
      return;
    case Value::Kind::kInteger: {
      const Integer& i = *v.AsInteger();
      PutHead(out, i.negative ? kMajorNegative : kMajorUnsigned, i.argument);
      return;
    }
    case Value::Kind::kBytes:
      PutString(out, kMajorBytes, base::AsText(*v.AsBytes()));
      return;
    case Value::Kind::kText:
      PutString(out, kMajorText, *v.AsText());
      return;
    case Value::Kind::kList:
      PutHead(out, kMajorList, v.AsList()->size());
      for (const Value& item : *v.AsList()) Write(item, out);
      return;
    case Value::Kind::kMap:
      // Map keeps its entries in encoded-key order already.
      PutHead(out, kMajorMap, v.AsMap()->size());
      for (const auto& entry : *v.AsMap()) {
        PutString(out, kMajorText, entry.key);
        Write(entry.value, out);
      }
      return;
  }
}

base::Error Unsupported() { return base::Errorf("encode CBOR: %w", kErrUnsupportedValue); }

base::Status CheckLimit(size_t size, int64_t limit) {
  // A limit of zero or below means no limit, and a size equal to the limit passes. The cast is
  // reached only for a positive limit.
  if (limit > 0 && size > static_cast<uint64_t>(limit)) return base::Fail(kErrMessageTooLarge);
  return base::Ok();
}

}  // namespace

base::Result<base::Bytes> EncodeCBOR(const Value& value, int64_t limit) {
  size_t size = 0;
  // Validity comes before size, so a value that is both unwritable and too large reports the
  // unsupported value.
  if (!Measure(value, 0, size)) return base::Fail(Unsupported());
  Q_TRY(CheckLimit(size, limit));
  base::Bytes out;
  out.reserve(size);
  Write(value, out);
  return out;
}

namespace internal {

base::Result<base::Bytes> EncodeMembers(std::span<Member> members, int64_t limit) {
  // This reorders the caller's own array. The head and members are written straight from it, so it
  // must be in key order before the write loop.
  std::sort(members.begin(), members.end(),
            [](const Member& a, const Member& b) { return KeyLess(a.key, b.key); });
  size_t size = HeadSize(members.size());
  for (const Member& m : members) {
    if (!base::ValidUTF8(m.key)) return base::Fail(Unsupported());
    size += TextSize(m.key);
    // The members sit inside the map written here, so they start at depth 1, the depth Measure
    // gives the entries of a top-level map.
    if (!Measure(*m.value, 1, size)) return base::Fail(Unsupported());
  }
  Q_TRY(CheckLimit(size, limit));
  base::Bytes out;
  out.reserve(size);
  PutHead(out, kMajorMap, members.size());
  for (const Member& m : members) {
    PutString(out, kMajorText, m.key);
    Write(*m.value, out);
  }
  return out;
}

}  // namespace internal
}  // namespace quorlet::wire
