/*
 * Turns a Point into its CBOR record and back. WritePoint emits a map with fixed keys in a fixed
 * order. Decoding goes through ReadRecord, which reads a map head and matches each key to an index
 * in a name table; a callback then reads the value into the member for that index. The readers
 * share one CborReader, so each must consume its whole item before the next one starts.
 */
#include "node/metrics/point.h"

#include <array>
#include <limits>
#include <string_view>

#include "base/format.h"
#include "node/metrics/cbor_reader.h"

namespace quorlet::node::metrics {
namespace {

using base::Status;

void WriteDisk(CborWriter& w, const DiskPoint& d) {
  w.MapHead(3);
  w.Text("mount");
  w.Text(d.mount);
  w.Text("used");
  w.Unsigned(d.used);
  w.Text("total");
  w.Unsigned(d.total);
}

// Decoding of single members. A null (or undefined) value leaves the member
// as it is, zero in a fresh record.

Status ReadSigned(CborReader& r, int64_t& out) {
  Q_ASSIGN_OR_RETURN(CborHead h, r.ReadHead());
  if (h.IsNull()) return {};
  // CBOR stores a negative integer as -1 - arg. With arg held to the int64 maximum, an arg of 41
  // gives -42 and the largest arg gives the int64 minimum, so neither branch below overflows.
  constexpr uint64_t kMax = std::numeric_limits<int64_t>::max();
  if ((h.major == 0 || h.major == 1) && h.arg > kMax) {
    return base::Fail(base::Error("cbor: integer overflows int64"));
  }
  if (h.major == 0) {
    out = static_cast<int64_t>(h.arg);
  } else if (h.major == 1) {
    out = -1 - static_cast<int64_t>(h.arg);
  } else {
    return base::Fail(CborMismatch(h, "int64"));
  }
  return {};
}

Status ReadUnsigned(CborReader& r, uint64_t& out) {
  Q_ASSIGN_OR_RETURN(CborHead h, r.ReadHead());
  if (h.IsNull()) return {};
  if (h.major != 0) return base::Fail(CborMismatch(h, "uint64"));
  out = h.arg;
  return {};
}

// Integers are accepted as well as floats; beyond 2^53 the conversion to double may round.
Status ReadFloat(CborReader& r, double& out) {
  Q_ASSIGN_OR_RETURN(CborHead h, r.ReadHead());
  if (h.IsNull()) return {};
  if (h.IsFloat()) {
    out = h.FloatValue();
  } else if (h.major == 0) {
    out = static_cast<double>(h.arg);
  } else if (h.major == 1) {
    out = -1.0 - static_cast<double>(h.arg);
  } else {
    return base::Fail(CborMismatch(h, "float64"));
  }
  return {};
}

Status ReadTextMember(CborReader& r, std::string& out) {
  Q_ASSIGN_OR_RETURN(CborHead h, r.ReadHead());
  if (h.IsNull()) return {};
  if (h.major != 3) return base::Fail(CborMismatch(h, "string"));
  Q_ASSIGN_OR_RETURN(out, r.ReadText(h));
  return {};
}

// Folds ASCII letters only; other bytes must match exactly.
bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The index of key among names: an exact match first, else one without
// regard to case; names.size() when none.
template <size_t N>
size_t MatchKey(const std::array<std::string_view, N>& names, std::string_view key) {
  for (size_t i = 0; i < N; ++i) {
    if (names[i] == key) return i;
  }
  for (size_t i = 0; i < N; ++i) {
    if (EqualFold(names[i], key)) return i;
  }
  return N;
}

// Reads a map whose members are chosen by name; unknown keys are skipped.
template <size_t N, class Member>
Status ReadRecord(CborReader& r, int depth, const char* target,
                  const std::array<std::string_view, N>& names, Member member) {
  Q_ASSIGN_OR_RETURN(CborHead h, r.ReadHead());
  if (h.IsNull()) return {};
  if (h.major != 5) return base::Fail(CborMismatch(h, target));
  return r.ForEachPair(h, depth, [&](const std::string& key, int d) -> Status {
    size_t i = MatchKey(names, key);
    // The value of an unknown key still has to be consumed, or the reader would take it for the
    // next key.
    if (i == N) return r.Skip(d);
    return member(i, d);
  });
}

Status ReadDisk(CborReader& r, int depth, DiskPoint& out) {
  static constexpr std::array<std::string_view, 3> kNames = {"mount", "used", "total"};
  // ReadRecord passes on only indexes below the size of the table, so default can only mean 2,
  // total.
  return ReadRecord(r, depth, "DiskPoint", kNames, [&](size_t i, int) -> Status {
    switch (i) {
      case 0:
        return ReadTextMember(r, out.mount);
      case 1:
        return ReadUnsigned(r, out.used);
      default:
        return ReadUnsigned(r, out.total);
    }
  });
}

Status ReadDiskList(CborReader& r, int depth, std::vector<DiskPoint>& out) {
  Q_ASSIGN_OR_RETURN(CborHead h, r.ReadHead());
  if (h.IsNull()) return {};
  if (h.major != 4) return base::Fail(CborMismatch(h, "[]DiskPoint"));
  // A second list read into the same point replaces the first. A null has already returned above
  // and leaves the list as it was.
  out.clear();
  return r.ForEachElement(h, depth, [&](int d) -> Status {
    // A fresh record for each element keeps the values of one disk out of the next. A null element
    // still adds a DiskPoint, with an empty mount and zeros.
    DiskPoint disk;
    Q_TRY(ReadDisk(r, d, disk));
    out.push_back(std::move(disk));
    return {};
  });
}

Status ReadPair(CborReader& r, int depth, const char* target,
                const std::array<std::string_view, 2>& names, uint64_t& first, uint64_t& second) {
  // Index 0 goes to first and index 1 to second, so names must list the keys in that order.
  return ReadRecord(r, depth, target, names, [&](size_t i, int) {
    return ReadUnsigned(r, i == 0 ? first : second);
  });
}

// The case numbers are positions in kNames, so a name that is added or moved needs its case
// changed with it; default stands for index 8, disk_io.
Status ReadPoint(CborReader& r, Point& p) {
  static constexpr std::array<std::string_view, 9> kNames = {
      "ts", "cpu_pct", "load1", "mem_used", "mem_total", "swap_used", "disk", "net", "disk_io"};
  static constexpr std::array<std::string_view, 2> kNetNames = {"rx_bps", "tx_bps"};
  static constexpr std::array<std::string_view, 2> kIONames = {"r_bps", "w_bps"};
  return ReadRecord(r, 0, "Point", kNames, [&](size_t i, int d) -> Status {
    switch (i) {
      case 0:
        return ReadSigned(r, p.ts);
      case 1:
        return ReadFloat(r, p.cpu_pct);
      case 2:
        return ReadFloat(r, p.load1);
      case 3:
        return ReadUnsigned(r, p.mem_used);
      case 4:
        return ReadUnsigned(r, p.mem_total);
      case 5:
        return ReadUnsigned(r, p.swap_used);
      case 6:
        return ReadDiskList(r, d, p.disk);
      case 7:
        return ReadPair(r, d, "NetPoint", kNetNames, p.net.rx_bps, p.net.tx_bps);
      default:
        return ReadPair(r, d, "DiskIOPoint", kIONames, p.disk_io.r_bps, p.disk_io.w_bps);
    }
  });
}

}  // namespace

// The count given to MapHead must equal the number of key and value pairs that follow, or the
// record cannot be read back. A new member needs a change here and in ReadPoint.
void WritePoint(CborWriter& w, const Point& p) {
  w.MapHead(9);
  w.Text("ts");
  w.Signed(p.ts);
  w.Text("cpu_pct");
  w.Float(p.cpu_pct);
  w.Text("load1");
  w.Float(p.load1);
  w.Text("mem_used");
  w.Unsigned(p.mem_used);
  w.Text("mem_total");
  w.Unsigned(p.mem_total);
  w.Text("swap_used");
  w.Unsigned(p.swap_used);
  w.Text("disk");
  w.ArrayHead(p.disk.size());
  for (const DiskPoint& d : p.disk) WriteDisk(w, d);
  w.Text("net");
  w.MapHead(2);
  w.Text("rx_bps");
  w.Unsigned(p.net.rx_bps);
  w.Text("tx_bps");
  w.Unsigned(p.net.tx_bps);
  w.Text("disk_io");
  w.MapHead(2);
  w.Text("r_bps");
  w.Unsigned(p.disk_io.r_bps);
  w.Text("w_bps");
  w.Unsigned(p.disk_io.w_bps);
}

base::Bytes EncodePoint(const Point& p) {
  CborWriter w;
  WritePoint(w, p);
  return w.Take();
}

// A lone null decodes to a Point of zeros, because ReadRecord returns before it touches a member.
base::Result<Point> DecodePoint(base::ByteView data) {
  CborReader r(data);
  Point p;
  Q_TRY(ReadPoint(r, p));
  if (!r.AtEnd()) {
    return base::Fail(base::Errorf("cbor: %d bytes of extraneous data starting at index %d",
                                   r.Remaining(), r.Position()));
  }
  return p;
}

}  // namespace quorlet::node::metrics
