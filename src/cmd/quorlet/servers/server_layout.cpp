/*
 * Lays out nodes as a fixed-width table or as labelled lines. Both layouts get the OS through
 * ExtractOSFromInfo and the status through StatusWord, and pass console texts through DisplayText
 * before joining them.
 */
#include "cmd/quorlet/servers/server_layout.h"

#include "cmd/quorlet/display_text.h"
#include "cmd/quorlet/servers/server_items.h"

namespace quorlet::cmd {
namespace {

size_t CodePoints(std::string_view text) {
  size_t n = 0;
  // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so the three bytes of "서"
  // add 1 + 0 + 0.
  for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

// The last column is padded too, so a short version leaves blanks at the line's end.
std::string Row(std::string_view name, std::string_view status, std::string_view os,
                std::string_view version) {
  return PadRight(name, 20) + " " + PadRight(status, 10) + " " + PadRight(os, 20) + " " +
         PadRight(version, 10) + "\n";
}

}  // namespace

std::string StatusWord(const i18n::Catalog& catalog, bool online) {
  const std::string_view key = online ? "cli.servers.online" : "cli.servers.offline";
  const auto word = catalog.Lookup(key);
  if (!word || word->empty()) return online ? "online" : "offline";
  return std::string(*word);
}

std::string PadRight(std::string_view text, size_t width) {
  std::string out(text);
  const size_t n = CodePoints(text);
  // Without this test the unsigned subtraction would wrap for a text longer than the width.
  if (n < width) out.append(width - n, ' ');
  return out;
}

std::string ServerTable(const i18n::Catalog& catalog, const std::vector<console::NodeMeta>& nodes) {
  std::string out = Row("NAME", "STATUS", "OS", "VERSION") + Row("----", "------", "--", "-------");
  for (const console::NodeMeta& node : nodes) {
    // DisplayText must run before the padding, since escaping can lengthen a text and the column
    // has to fit what is shown.
    out += Row(DisplayText(node.name), StatusWord(catalog, node.online),
               DisplayText(ExtractOSFromInfo(node.info)), DisplayText(node.version));
  }
  return out;
}

std::string ServerDetail(const i18n::Catalog& catalog, const console::NodeMeta& node) {
  std::string out;
  // Labels are filled to 12 characters so that the values line up.
  out += "Name:       " + DisplayText(node.name) + "\n";
  out += "Node ID:    " + DisplayText(node.node_id) + "\n";
  out += "Status:     " + StatusWord(catalog, node.online) + "\n";
  out += "OS:         " + DisplayText(ExtractOSFromInfo(node.info)) + "\n";
  out += "Version:    " + DisplayText(node.version) + "\n";
  out += "Last Seen:  " + DisplayText(node.last_seen_at.value_or("-")) + "\n";
  out += "Created At: " + DisplayText(node.created_at) + "\n";
  if (!node.tags.empty()) {
    std::string tags;
    for (const std::string& tag : node.tags) {
      if (!tags.empty()) tags += ", ";
      tags += DisplayText(tag);
    }
    out += "Tags:       " + tags + "\n";
  }
  return out;
}

}  // namespace quorlet::cmd
