// Canonical JSON (RFC 8785) in two modes: the general form, for hashing, and
// the signing-object form that yields the bytes a signature covers.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace quorlet::sig::jcs {

inline const base::Error kErrInvalidInput{"jcs: invalid input"};

// The canonical form of any JSON text.
base::Result<std::string> Canonicalize(std::string_view json);

// The canonical form of a signed object without its top-level "sig": the
// top level must be an object, "sig" (when present) a string, and every
// number an integer within ±(2^53 − 1).
base::Result<std::string> SigningObject(std::string_view json);

struct SignedObjectForms {
  std::string signing;    // SigningObject's form
  std::string canonical;  // Canonicalize's form, "sig" included
};

// Both forms of a signed object from one pass; SigningObject's refusals.
base::Result<SignedObjectForms> SigningObjectForms(std::string_view json);

}  // namespace quorlet::sig::jcs
