// Canonical JSON (RFC 8785) in two modes: the general form, for hashing, and
// the signing-object form that yields the bytes a signature covers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "sig/jcs/raw_members.h"

namespace quorlet::sig::jcs {

inline const base::Error kErrInvalidInput{"jcs: invalid input"};

// The canonical form of any JSON text.
base::Result<std::string> Canonicalize(std::string_view json);

// The canonical form of a signed object without its top-level "sig": the
// top level must be an object, "sig" (when present) a string, and every
// number an integer within ±(2^53 − 1).
base::Result<std::string> SigningObject(std::string_view json);
// The same with another top-level member in place of "sig": the form of an
// object that carries its own hash, say. With `members`, the same pass
// gives the object's top-level members as ReadMembers reads them, the
// left-out one included.
base::Result<std::string> SigningObjectWithout(std::string_view json, std::string_view member,
                                               std::vector<RawMember>* members = nullptr);

struct SignedObjectForms {
  std::string signing;    // SigningObject's form
  std::string canonical;  // Canonicalize's form, "sig" included
};

// Both forms of a signed object from one pass; SigningObject's refusals.
base::Result<SignedObjectForms> SigningObjectForms(std::string_view json);

}  // namespace quorlet::sig::jcs
