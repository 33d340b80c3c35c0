// The files compiled into the executable (generated from locales/).
#pragma once

#include <string_view>

#include "base/result.h"

namespace quorlet::i18n {

// The content of an embedded file by its name ("locales/en.json").
base::Result<std::string_view> ReadEmbedded(std::string_view name);

}  // namespace quorlet::i18n
