// The console's answers: any body must decode into its record or be
// refused without harm, under every call's reading; an accepted list of
// trust lines or an info object keeps texts that are each one JSON value.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "cmd/quorlet/console/answer_json.h"
#include "cmd/quorlet/console/answers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorlet::cmd::console;
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  (void)DecodeAuthorizeResponse(body);
  (void)DecodePollResponse(body);
  (void)DecodeEnrollResponse(body);
  (void)DecodeMeResponse(body);
  (void)DecodePendingDevice(body);
  (void)ReadAPIError(body);
  auto one_value = [](std::string_view raw) {
    auto value = FirstValue(raw);
    return value && value->size() == raw.size();
  };
  if (auto approved = DecodeEnrollPollResponse(body)) {
    for (const std::string& line : approved->trust) {
      if (!one_value(line)) std::abort();
    }
  }
  if (auto node = DecodeNode(body); node && !node->info.empty() && !one_value(node->info)) {
    std::abort();
  }
  if (auto nodes = DecodeNodeList(body)) {
    for (const NodeMeta& node : *nodes) {
      if (!node.info.empty() && !one_value(node.info)) std::abort();
    }
  }
  return 0;
}
