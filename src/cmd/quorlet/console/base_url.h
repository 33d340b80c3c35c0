// Where the console's API lives: the base URL every path is appended to,
// and the values put into those paths.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace quorlet::cmd::console {

// The first of `given`, `env` (QUORLET_CENTRAL_URL) and `builtin` that is
// not empty, every trailing "/" cut.
std::string ChooseBaseURL(std::string_view given, std::string_view env, std::string_view builtin);

// Ok for an https URL, or an http one whose host is a loopback address
// written as 127.x.y.z or [::1]: the login token, poll secrets and the
// console's answers never travel in clear beyond this machine, as long as
// a call over http follows no redirect.
base::Status CheckBaseURL(std::string_view url);

// Whether the URL's scheme is https, in any letter case.
bool IsHTTPS(std::string_view url);

// `value` as one path segment: every byte but letters, digits, "-", ".",
// "_" and "~" percent-encoded. "." and ".." are refused, as they would move
// the path; `what` names the value in that error.
base::Result<std::string> PathSegment(std::string_view what, std::string_view value);

}  // namespace quorlet::cmd::console
