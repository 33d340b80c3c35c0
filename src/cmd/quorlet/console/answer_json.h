// The console's JSON answers, read the tolerant way every answer is read:
// only the first value of a body counts, member names match without regard
// to case, the last of a repeated member wins, null stands for an absent
// member, unknown members are ignored, and a value of another type fails.
// Raw values view the body they were read from, which must outlive them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "sig/jcs/raw_members.h"

namespace quorlet::cmd::console {

// The first JSON value of `body`, white space before it skipped; nothing
// after it is read.
base::Result<std::string_view> FirstValue(std::string_view body);

// The elements of a raw JSON array; null has none.
base::Result<std::vector<std::string_view>> ReadArray(std::string_view raw);

// The members of one raw JSON object.
class AnswerObject {
 public:
  // Null reads as an object without members.
  static base::Result<AnswerObject> Read(std::string_view raw);

  // Each sets `out` from the member when it is present and not null.
  base::Status Text(std::string_view name, std::string& out) const;
  base::Status Integer(std::string_view name, int64_t& out) const;
  base::Status Bool(std::string_view name, bool& out) const;
  // A null element reads as "".
  base::Status Texts(std::string_view name, std::vector<std::string>& out) const;
  base::Status OptionalText(std::string_view name, std::optional<std::string>& out) const;
  // The member's JSON text as it was written, of any type, "null" included.
  void Raw(std::string_view name, std::string& out) const;
  // The JSON text of each element of a list.
  base::Status RawList(std::string_view name, std::vector<std::string>& out) const;
  // An absent or null member reads as an object without members.
  base::Result<AnswerObject> Object(std::string_view name) const;
  // A null element reads as an object without members.
  base::Result<std::vector<AnswerObject>> Objects(std::string_view name) const;

 private:
  // The raw value of the last member whose name matches; nullptr when none
  // does or that value is null.
  const std::string_view* Find(std::string_view name) const;

  std::vector<sig::jcs::RawMember> members_;
};

}  // namespace quorlet::cmd::console
