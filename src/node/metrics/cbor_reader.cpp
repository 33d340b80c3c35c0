/*
 * Decodes CBOR in two steps: ReadHead takes an item's first byte and argument, then the caller
 * uses that head to take the content. Everything advances one shared position, so calls must
 * follow the order of the bytes, and an item's content must be consumed before the next head is
 * read. An error leaves the position wherever the read had got to, so a failed reader cannot
 * simply be retried.
 */
#include "node/metrics/cbor_reader.h"

#include <bit>
#include <cmath>

#include "base/format.h"

namespace quorlet::node::metrics {
namespace {

const base::Error kErrEOF{"cbor: unexpected end of data"};

double HalfToDouble(uint16_t h) {
  const int exp = (h >> 10) & 0x1F;
  const int mant = h & 0x3FF;
  double v;
  if (exp == 0) {
    // Subnormals have no implicit leading bit: the value is mant * 2^-24, and a zero mantissa
    // gives zero.
    v = std::ldexp(mant, -24);
  } else if (exp == 31) {
    v = mant == 0 ? INFINITY : NAN;
  } else {
    // Adding 1024 restores the implicit leading bit. For 0x3C00, exp is 15 and mant 0, so this is
    // 1024 * 2^-10 = 1.
    v = std::ldexp(mant + 1024, exp - 25);
  }
  return (h & 0x8000) ? -v : v;
}

}  // namespace

double CborHead::FloatValue() const {
  switch (info) {
    case 25:
      return HalfToDouble(static_cast<uint16_t>(arg));
    case 26:
      return std::bit_cast<float>(static_cast<uint32_t>(arg));
    default:
      return std::bit_cast<double>(arg);
  }
}

const char* CborHead::KindName() const {
  switch (major) {
    case 0:
      return "positive integer";
    case 1:
      return "negative integer";
    case 2:
      return "byte string";
    case 3:
      return "text string";
    case 4:
      return "array";
    case 5:
      return "map";
    case 6:
      return "tag";
    default:
      if (info == 20 || info == 21) return "bool";
      if (IsNull()) return "null";
      if (IsFloat()) return "float";
      return "simple value";
  }
}

base::Error CborMismatch(const CborHead& head, const char* target) {
  return base::Errorf("cbor: cannot decode %s into %s", head.KindName(), target);
}

base::Result<base::ByteView> CborReader::Take(uint64_t n) {
  // Compared as 64-bit values before any cast or addition, so a huge claimed length can neither
  // wrap nor be narrowed into a small one.
  if (n > Remaining()) return base::Fail(kErrEOF);
  base::ByteView out = data_.subspan(pos_, static_cast<size_t>(n));
  pos_ += static_cast<size_t>(n);
  return out;
}

base::Status CborReader::CheckDepth(int depth) const {
  if (depth > kMaxDepth) return base::Fail(base::Error("cbor: exceeded max nesting depth"));
  return {};
}

base::Result<CborHead> CborReader::ReadHead() {
  Q_ASSIGN_OR_RETURN(base::ByteView first, Take(1));
  CborHead h;
  h.major = first[0] >> 5;
  h.info = first[0] & 0x1F;
  if (h.info < 24) {
    h.arg = h.info;
  } else if (h.info <= 27) {
    // Codes 24 to 27 mean 1, 2, 4 or 8 argument bytes: info 25 gives 1 << 1 = 2.
    const size_t width = size_t{1} << (h.info - 24);
    Q_ASSIGN_OR_RETURN(base::ByteView bytes, Take(width));
    for (uint8_t b : bytes) h.arg = (h.arg << 8) | b;
    // Simple values below 32 may not use the two-byte form.
    if (h.major == 7 && h.info == 24 && h.arg < 32) {
      return base::Fail(base::Errorf("cbor: invalid simple value %d", h.arg));
    }
  } else if (h.info == 31 && h.major >= 2 && h.major <= 5) {
    h.indefinite = true;
  } else if (h.info == 31 && h.major == 7) {
    // Loops over indefinite items try ConsumeBreak before reading a head, so a break that gets
    // here stands where an item was due.
    return base::Fail(base::Error("cbor: unexpected break"));
  } else {
    return base::Fail(base::Errorf("cbor: invalid additional information %d for major type %d",
                                   h.info, h.major));
  }
  return h;
}

bool CborReader::ConsumeBreak() {
  if (pos_ < data_.size() && data_[pos_] == 0xFF) {
    ++pos_;
    return true;
  }
  return false;
}

base::Result<std::string> CborReader::ReadText(const CborHead& head) {
  if (!head.indefinite) {
    Q_ASSIGN_OR_RETURN(base::ByteView bytes, Take(head.arg));
    return std::string(base::AsText(bytes));
  }
  std::string out;
  while (!ConsumeBreak()) {
    Q_ASSIGN_OR_RETURN(CborHead chunk, ReadHead());
    // Chunks must be definite strings of the same major type as the outer head; this also rules
    // out nested indefinite strings.
    if (chunk.major != head.major || chunk.indefinite) {
      return base::Fail(base::Error("cbor: wrong chunk type in indefinite-length string"));
    }
    Q_ASSIGN_OR_RETURN(base::ByteView bytes, Take(chunk.arg));
    out.append(base::AsText(bytes));
  }
  return out;
}

base::Status CborReader::Skip(int depth) {
  Q_TRY(CheckDepth(depth));
  Q_ASSIGN_OR_RETURN(CborHead h, ReadHead());
  switch (h.major) {
    case 2:
    case 3:
      if (h.indefinite) {
        // ReadText serves byte strings too, since it checks chunks against the head's own major
        // type.
        Q_TRY(ReadText(h));
      } else {
        Q_TRY(Take(h.arg));
      }
      return {};
    case 4:
      return ForEachElement(h, depth, [&](int d) { return Skip(d); });
    case 5:
      // Keys of a skipped map may be of any kind.
      for (uint64_t i = 0; h.indefinite || i < h.arg; ++i) {
        // A break is accepted only in place of a key. After a key, the value's Skip would meet it
        // in ReadHead and fail, so a map cannot end on half a pair.
        if (h.indefinite && ConsumeBreak()) break;
        Q_TRY(Skip(depth + 1));
        Q_TRY(Skip(depth + 1));
      }
      return {};
    case 6:
      // A tag wraps exactly one item. Counting it as a level bounds the recursion on a long chain
      // of tags.
      return Skip(depth + 1);
    default:
      // Integers, floats and simple values lie wholly in the head, so nothing is left to consume.
      return {};
  }
}

}  // namespace quorlet::node::metrics
