/*
 * A single pass from left to right copies plain text to the output and puts a field's value in
 * place of each action; the first error ends it without a partial result.
 */
#include "node/platform/unit_template.h"

#include <algorithm>

#include "base/format.h"

namespace quorlet::node::platform {

base::Result<std::string> RenderTemplate(std::string_view text, const TemplateFields& fields) {
  constexpr std::string_view kOpen = "{{.";
  constexpr std::string_view kClose = "}}";
  std::string out;
  out.reserve(text.size() + 128);
  size_t pos = 0;
  for (;;) {
    const size_t open = text.find(kOpen, pos);
    if (open == std::string_view::npos) {
      out.append(text.substr(pos));
      return out;
    }
    out.append(text.substr(pos, open - pos));
    const size_t name_start = open + kOpen.size();
    const size_t close = text.find(kClose, name_start);
    if (close == std::string_view::npos) {
      return base::Fail(base::Errorf("unclosed action at byte %d", open));
    }
    // Everything between the marks is the name, blanks included, so "{{.A }}" looks for a field
    // called "A " and not "A".
    const std::string_view name = text.substr(name_start, close - name_start);
    const auto field = std::find_if(fields.begin(), fields.end(),
                                    [name](const auto& f) { return f.first == name; });
    if (field == fields.end()) return base::Fail(base::Errorf("no field %q", name));
    out.append(field->second);
    // The scan goes on behind the action in the template, so an inserted value that contains "{{."
    // is not expanded again.
    pos = close + kClose.size();
  }
}

}  // namespace quorlet::node::platform
