// The signing-object forms of an object already written as the canonical
// form writes it but for the order of its top-level members, as every
// record and entry this system writes is: put together from the slices of
// the text, with no parse into values and no rewrite.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sig/jcs/raw_members.h"

namespace quorlet::sig::jcs {

// The signing-object form of `json` without its top-level member
// `omitted` (and in `whole`, when given, the canonical form of all of it;
// in `top` its top-level members as ReadMembers reads them), when json is
// an object written with no whitespace, its names ASCII without escapes,
// its strings without escapes, its numbers integers in their canonical
// digits within ±(2^53 − 1), `omitted` a string, and each member a scalar
// or an object of scalars whose names are already in order. nullopt for
// any other text, valid or not: the full canonicaliser decides those, and
// it gives the same bytes for every text this accepts.
std::optional<std::string> WrittenSigningObject(std::string_view json, std::string_view omitted,
                                                std::string* whole, std::vector<RawMember>* top);

}  // namespace quorlet::sig::jcs
