// The form and signature check of a device-signed command; what the command
// asks for is judged by its caller.
#pragma once

#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "noisex/interfaces.h"
#include "noisex/session.h"

namespace quorlet::noisex {

inline constexpr std::string_view kCommandDomain = "command";

base::Status VerifyCommandSignature(const base::Context& ctx, TrustReader* reader,
                                    std::string_view node, std::string_view command,
                                    const Reservation& reservation);

}  // namespace quorlet::noisex
