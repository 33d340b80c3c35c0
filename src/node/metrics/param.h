// The dynamically typed parameters of a history query, as a request
// decoder delivers them. JSON numbers may arrive as their decimal text
// (kNumber); null stands for absent parameters.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/bytes.h"

namespace quorlet::node::metrics {

class Param {
 public:
  enum class Kind { kNull, kBool, kSigned, kUnsigned, kFloat, kNumber, kText, kBytes, kList, kMap };
  using List = std::vector<Param>;
  using Map = std::map<std::string, Param>;
  // A number held as its decimal text.
  struct Number {
    std::string text;
  };

  Param() = default;
  static Param Bool(bool v) { return Param(v); }
  static Param Signed(int64_t v) { return Param(v); }
  static Param Unsigned(uint64_t v) { return Param(v); }
  static Param Float(double v) { return Param(v); }
  static Param DecimalNumber(std::string text) { return Param(Number{std::move(text)}); }
  static Param Text(std::string v) { return Param(std::move(v)); }
  static Param ByteString(base::Bytes v) { return Param(std::move(v)); }
  static Param MakeList(List v) { return Param(std::move(v)); }
  static Param MakeMap(Map v) { return Param(std::move(v)); }

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  // The kind's name in error texts.
  const char* KindName() const;

  bool AsBool() const { return std::get<bool>(v_); }
  int64_t AsSigned() const { return std::get<int64_t>(v_); }
  uint64_t AsUnsigned() const { return std::get<uint64_t>(v_); }
  double AsFloat() const { return std::get<double>(v_); }
  const std::string& AsNumberText() const { return std::get<Number>(v_).text; }
  const std::string& AsText() const { return std::get<std::string>(v_); }
  const List& AsList() const { return std::get<List>(v_); }
  const Map& AsMap() const { return std::get<Map>(v_); }

 private:
  using Storage = std::variant<std::monostate, bool, int64_t, uint64_t, double, Number, std::string,
                               base::Bytes, List, Map>;
  template <class T>
  explicit Param(T v) : v_(std::move(v)) {}
  Storage v_;
};

}  // namespace quorlet::node::metrics
