/*
 * Names the kind of a Param for error texts. The kind is the index of the type held in the
 * variant, so Kind must list its values in the variant's order.
 */
#include "node/metrics/param.h"

namespace quorlet::node::metrics {

const char* Param::KindName() const {
  switch (kind()) {
    case Kind::kNull:
      return "null";
    case Kind::kBool:
      return "bool";
    case Kind::kSigned:
      return "int64";
    case Kind::kUnsigned:
      return "uint64";
    case Kind::kFloat:
      return "float64";
    case Kind::kNumber:
      return "number";
    case Kind::kText:
      return "string";
    case Kind::kBytes:
      return "bytes";
    case Kind::kList:
      return "list";
    case Kind::kMap:
      return "map";
  }
  return "unknown";
}

}  // namespace quorlet::node::metrics
