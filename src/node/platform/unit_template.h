// Text templates with named fields, written {{.Name}} and replaced by the
// field's value verbatim, for the systemd unit files.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace quorlet::node::platform {

using TemplateFields = std::vector<std::pair<std::string_view, std::string_view>>;

// The template with every field replaced. Fails for a field that fields
// does not name and for an action that is not closed.
base::Result<std::string> RenderTemplate(std::string_view text, const TemplateFields& fields);

}  // namespace quorlet::node::platform
