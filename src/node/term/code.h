// The terminal service's error codes. Each is also a message key of the
// built-in catalogues, and crosses the local socket unchanged.
#pragma once

#include "base/code.h"

namespace quorlet::node::term {

inline const base::CodeDomain kCodeDomain{"term"};
using Code = base::Code<kCodeDomain>;

inline const Code kErrTermUser{"err.term_user"};
inline const Code kErrNoDefaultUser{"err.no_default_user"};
inline const Code kErrTermSize{"err.term_size"};
inline const Code kErrTermStart{"err.term_start"};
inline const Code kErrTermResize{"err.term_resize"};
inline const Code kErrTermSignal{"err.term_signal"};
inline const Code kErrTermClosed{"err.term_closed"};
inline const Code kErrTermWrite{"err.term_write"};
inline const Code kErrTermEnvironment{"err.term_environment"};
inline const Code kErrTermChannel{"err.term_channel"};
inline const Code kErrTermUnavailable{"err.term_unavailable"};

}  // namespace quorlet::node::term
