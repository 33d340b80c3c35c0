/*
 * Turns the console's node records into JSON text for the list and detail views. Records are first
 * copied into flat items, with the OS text taken from the raw information object, and the encoders
 * then feed those items member by member to an ObjectWriter. The writer appends to a string the
 * encoder owns, and escaping for HTML runs last, over the finished text.
 */
#include "cmd/quorlet/servers/server_items.h"

#include <nlohmann/json.hpp>

#include "cmd/quorlet/raw_json.h"

namespace quorlet::cmd {
namespace {

// A JSON string token; bytes that are not UTF-8 become U+FFFD.
std::string Quote(std::string_view text) {
  return nlohmann::json(std::string(text))
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// These bytes appear only inside string tokens of valid JSON.
std::string EscapeHTML(std::string_view json) {
  std::string out;
  out.reserve(json.size());
  for (char c : json) {
    switch (c) {
      case '<':
        out += "\\u003c";
        break;
      case '>':
        out += "\\u003e";
        break;
      case '&':
        out += "\\u0026";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Members of one object at `depth`, each on its own line.
class ObjectWriter {
 public:
  // Keeps a reference to `out`, so that string must outlive the writer.
  ObjectWriter(std::string& out, int depth) : out_(out), depth_(depth) {}

  void Text(std::string_view name, std::string_view value) { Raw(name, Quote(value)); }
  void Bool(std::string_view name, bool value) { Raw(name, value ? "true" : "false"); }
  // Builds the array without line breaks; Raw then lays it out at the right depth.
  void Texts(std::string_view name, const std::vector<std::string>& values) {
    std::string list = "[";
    for (size_t i = 0; i < values.size(); ++i) {
      list += i == 0 ? "" : ",";
      list += Quote(values[i]);
    }
    Raw(name, list + "]");
  }
  void Raw(std::string_view name, std::string_view raw) {
    // The opening brace is written with the first member, which is why Close must handle an object
    // without members.
    out_ += first_ ? "{" : ",";
    first_ = false;
    Line(depth_ + 1);
    out_ += Quote(name) + ": ";
    IndentJSON(raw, depth_ + 1, out_);
  }
  void Close() {
    if (first_) {
      out_ += "{}";
      return;
    }
    Line(depth_);
    out_ += '}';
  }

 private:
  void Line(int depth) {
    out_ += '\n';
    out_.append(static_cast<size_t>(depth) * 2, ' ');
  }

  std::string& out_;
  int depth_;
  bool first_ = true;
};

}  // namespace

std::string ExtractOSFromInfo(std::string_view info) {
  if (info.empty()) return "-";
  // The false argument makes bad input give a discarded value instead of an exception.
  const auto parsed = nlohmann::json::parse(info, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return "-";
  const auto os = parsed.find("os");
  // The type test must come before get_ref, which throws when the value is not a string.
  if (os == parsed.end() || !os->is_string() || os->get_ref<const std::string&>().empty()) {
    return "-";
  }
  return os->get<std::string>();
}

ServerListItem ListItemOf(const console::NodeMeta& node) {
  return {node.name, node.online, ExtractOSFromInfo(node.info), node.version};
}

// An absent last-seen time becomes "-", while a present but empty one stays empty and is left out
// by EncodeServerDetail.
ServerDetailItem DetailItemOf(const console::NodeMeta& node) {
  return {
      .node_id = node.node_id,
      .name = node.name,
      .online = node.online,
      .os = ExtractOSFromInfo(node.info),
      .version = node.version,
      .tags = node.tags,
      .machine_hash = node.machine_hash,
      .last_seen_at = node.last_seen_at.value_or("-"),
      .created_at = node.created_at,
      .info = node.info,
  };
}

std::string EncodeServerList(const std::vector<ServerListItem>& items) {
  if (items.empty()) return "[]";
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    out += i == 0 ? "\n  " : ",\n  ";
    ObjectWriter o(out, 1);
    o.Text("name", items[i].name);
    o.Bool("online", items[i].online);
    o.Text("os", items[i].os);
    o.Text("version", items[i].version);
    o.Close();
  }
  // Escaping the whole text is possible because the layout around the strings has none of the
  // three characters.
  return EscapeHTML(out + "\n]");
}

std::string EncodeServerDetail(const ServerDetailItem& item) {
  std::string out;
  ObjectWriter o(out, 0);
  o.Text("node_id", item.node_id);
  o.Text("name", item.name);
  o.Bool("online", item.online);
  o.Text("os", item.os);
  o.Text("version", item.version);
  if (!item.tags.empty()) o.Texts("tags", item.tags);
  if (!item.machine_hash.empty()) o.Text("machine_hash", item.machine_hash);
  if (!item.last_seen_at.empty()) o.Text("last_seen_at", item.last_seen_at);
  if (!item.created_at.empty()) o.Text("created_at", item.created_at);
  if (!item.info.empty()) o.Raw("info", item.info);
  o.Close();
  return EscapeHTML(out);
}

}  // namespace quorlet::cmd
