// The audit log's readers over arbitrary bytes: the checkpoint parser, the
// record decoder and hash, the day-file verification, and a whole log (its
// first line taken as the checkpoint, the rest as one day file) opened,
// verified, checked for readiness, appended to and listed. No crash; an
// accepted checkpoint reads back the same from its own bytes; the
// incremental readiness check judges the files as a full verification
// does; and an append that succeeds leaves a log that still verifies.
#include <cstddef>
#include <cstdint>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/testing/fake_clock.h"
#include "node/audit/checkpoint.h"
#include "node/audit/event.h"
#include "node/audit/log.h"
#include "node/audit/record.h"
#include "node/audit/verify.h"

namespace {

using namespace quorlet;
using namespace quorlet::node::audit;

class MemoryStorage : public Storage {
  struct Version final : StoredFile {
    explicit Version(std::string text)
        : content(std::move(text)),
          seen{.stamp = {.size = static_cast<int64_t>(content.size())}} {}
    const FileObservation& Seen() const override { return seen; }
    base::Result<size_t> ReadAt(int64_t offset, std::span<char> buffer) override {
      if (offset >= static_cast<int64_t>(content.size())) return size_t{0};
      return content.copy(buffer.data(), buffer.size(), static_cast<size_t>(offset));
    }
    base::Result<bool> OpenForWriting() override { return false; }
    const std::string content;
    const FileObservation seen;
  };

 public:
  base::Result<std::vector<std::string>> Names(const base::Context&) override {
    std::vector<std::string> names;
    for (const auto& [name, content] : files_) names.push_back(name);
    return names;
  }
  base::Result<std::optional<std::string>> Read(const base::Context&,
                                                std::string_view name) override {
    auto it = files_.find(std::string(name));
    if (it == files_.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  }
  // Never settled, so every check reads the files again and compares what
  // it verified before by digest.
  base::Result<std::unique_ptr<StoredFile>> Open(const base::Context&,
                                                 std::string_view name) override {
    auto it = files_.find(std::string(name));
    if (it == files_.end()) return std::unique_ptr<StoredFile>();
    return std::unique_ptr<StoredFile>(std::make_unique<Version>(it->second));
  }
  base::Status WriteAtomic(const base::Context&, std::string_view name,
                           std::string_view data) override {
    files_[std::string(name)] = std::string(data);
    return base::Ok();
  }
  base::Status WriteAtomic(const base::Context&, std::string_view name, StoredFile& head,
                           std::string_view tail) override {
    std::string content(static_cast<size_t>(head.Seen().stamp.size), '\0');
    auto got = head.ReadAt(0, content);
    if (!got || *got != content.size()) std::abort();
    files_[std::string(name)] = content + std::string(tail);
    return base::Ok();
  }
  base::Status Remove(const base::Context&, std::string_view name) override {
    files_.erase(std::string(name));
    return base::Ok();
  }

 private:
  std::map<std::string, std::string> files_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);

  if (auto checkpoint = ParseCheckpoint(input)) {
    auto again = ParseCheckpoint(MarshalCheckpoint(*checkpoint));
    if (!again || !(*again == *checkpoint)) std::abort();
  }
  (void)HashLine(input);
  (void)DecodeRecordLine(input);
  Position position;
  (void)VerifyDayFile(position, "2026-01-02", input);

  size_t split = input.find('\n');
  std::string_view checkpoint = input.substr(0, split);
  std::string_view day = split == std::string_view::npos ? "" : input.substr(split + 1);
  MemoryStorage store;
  base::Context ctx;
  (void)store.WriteAtomic(ctx, "checkpoint.json", checkpoint);
  if (!day.empty()) (void)store.WriteAtomic(ctx, "2026-01-02.jsonl", day);
  // The end of the day file's day, so that an append may continue it.
  base::testing::FakeClock clock(base::WallTime(std::chrono::seconds(1767398399)));
  auto log = Log::New(ctx, &store, &clock);
  if (!log) std::abort();
  const bool sound = !(*log)->Verify(ctx).error.has_value();
  if ((*log)->Ready(ctx).has_value() != sound || (*log)->Ready(ctx).has_value() != sound) {
    std::abort();
  }
  (void)(*log)->List(ctx, std::nullopt, 200);

  Event event;
  event.action = std::string(kActionSessionBegin);
  event.device = "d_fuzz";
  event.sid = secret::Secret("c2Vzc2lvbi1pZC0xNmJ5dGU");
  event.target = "root";
  if ((*log)->Append(ctx, event)) {
    if (!sound || !(*log)->Ready(ctx)) std::abort();
    if ((*log)->Verify(ctx).error) std::abort();
    (void)(*log)->List(ctx, std::nullopt, 200);
  }
  return 0;
}
