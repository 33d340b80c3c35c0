// Trust lines from the relay, devices and stored copies: parsing, hashing
// and validation against an empty chain must never crash, and a line that
// parses must always hash.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sig/jcs/raw_members.h"
#include "trust/body.h"
#include "trust/dangerous.h"
#include "trust/entry.h"
#include "trust/state.h"
#include "trust/validate.h"

using namespace quorlet;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  (void)sig::jcs::SplitObject(line);
  auto entry = trust::Parse(line);
  if (!entry) return 0;
  if (!trust::HashParsed(line)) std::abort();
  if (!trust::ParseBody(*entry)) std::abort();
  trust::State empty;
  empty.ws = entry->ws;
  (void)trust::DangerousEntry(empty, *entry);
  auto now = base::WallTime(std::chrono::seconds(1767323045));
  (void)trust::Validate(line, now, empty);
  return 0;
}
