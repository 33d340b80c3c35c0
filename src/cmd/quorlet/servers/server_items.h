// The records the server listings print as JSON, and their encoding.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/quorlet/console/answers.h"

namespace quorlet::cmd {

struct ServerListItem {
  std::string name;
  bool online = false;
  std::string os;
  std::string version;
};

struct ServerDetailItem {
  std::string node_id;
  std::string name;
  bool online = false;
  std::string os;
  std::string version;
  std::vector<std::string> tags;  // omitted when empty
  std::string machine_hash;       // omitted when empty
  std::string last_seen_at;       // omitted when empty
  std::string created_at;         // omitted when empty
  std::string info;               // raw JSON; omitted when the console sent none
};

// The "os" text of a node's information object when it is a non-empty
// text member of a valid object, else "-".
std::string ExtractOSFromInfo(std::string_view info);

ServerListItem ListItemOf(const console::NodeMeta& node);
// The last-seen text is "-" when the console gave none.
ServerDetailItem DetailItemOf(const console::NodeMeta& node);

// Indented by two spaces per level, members in the records' order; "<",
// ">" and "&" are written as \u escapes everywhere, "info" included, so
// the output is safe to paste into a web page. No line end at the end.
std::string EncodeServerList(const std::vector<ServerListItem>& items);
std::string EncodeServerDetail(const ServerDetailItem& item);

}  // namespace quorlet::cmd
