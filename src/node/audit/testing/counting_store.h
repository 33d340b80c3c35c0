// A store that counts what the log looks at (listings, opens, and reads
// per name, each version of a file read counting once), reports stamps and
// who may write a file as a test tells it, and gives the watch of the store
// it forwards to, or none.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "node/audit/testing/forwarding_store.h"

namespace quorlet::node::audit::testing {

// How a store reports file stamps.
enum class Stamps {
  kAsIs,     // as the file system gives them
  kSettled,  // as of files written in an earlier second: unchanged ones may be trusted
  kFrozen,   // never changing and never settled, as under a clock too coarse to tell
};

// Whether the store gives a watch on its files.
enum class Watch { kKernel, kNone };

inline std::string WatchName(Watch watch) {
  return watch == Watch::kKernel ? "watched" : "unwatched";
}

class CountingStore : public ForwardingStore {
 public:
  CountingStore(Storage& inner, Stamps stamps, Watch watch = Watch::kKernel)
      : ForwardingStore(inner), stamps_(stamps), watch_(watch) {}

  base::Result<std::vector<std::string>> Names(const base::Context& ctx) override {
    ++listings_;
    return inner_.Names(ctx);
  }
  base::Result<std::optional<std::string>> Read(const base::Context& ctx,
                                                std::string_view name) override {
    ++reads_[std::string(name)];
    return inner_.Read(ctx, name);
  }
  base::Result<std::unique_ptr<StoredFile>> Open(const base::Context& ctx,
                                                 std::string_view name) override {
    ++opens_[std::string(name)];
    Q_ASSIGN_OR_RETURN(auto file, inner_.Open(ctx, name));
    if (!file) return file;
    FileObservation seen = file->Seen();
    if (stamps_ == Stamps::kSettled) seen.settled = true;
    if (stamps_ == Stamps::kFrozen) seen = FileObservation{.stamp = {.size = seen.stamp.size}};
    if (auto kept = kept_.find(name); kept != kept_.end()) {
      if (!kept->second) kept->second = seen;
      seen = *kept->second;
    }
    auto writing = writing_.find(name);
    return std::unique_ptr<StoredFile>(std::make_unique<Counted>(
        std::move(file), seen, reads_[std::string(name)],
        writing == writing_.end() ? nullptr : &writing->second));
  }
  // From the next open on, the file's stamp is reported as it is then, as
  // a write through a shared mapping into a page already dirty leaves it.
  void KeepStamp(std::string_view name) { kept_.try_emplace(std::string(name)); }
  // What the kernel is said to answer, from now on, when asked who may
  // write the file: whether some open file may, or why it cannot tell.
  void SetWriting(std::string_view name, base::Result<bool> answer) {
    writing_.insert_or_assign(std::string(name), std::move(answer));
  }
  using ForwardingStore::WriteAtomic;
  base::Status WriteAtomic(const base::Context& ctx, std::string_view name, StoredFile& head,
                           std::string_view tail) override {
    return inner_.WriteAtomic(ctx, name, *static_cast<Counted&>(head).inner, tail);
  }
  base::Result<std::unique_ptr<DirWatch>> WatchFiles() override {
    if (watch_ == Watch::kNone) return std::unique_ptr<DirWatch>();
    return inner_.WatchFiles();
  }

  int Reads(std::string_view name) const { return Count(reads_, name); }
  int Opens(std::string_view name) const { return Count(opens_, name); }
  // Opens of any name.
  int Opens() const {
    int all = 0;
    for (const auto& [name, n] : opens_) all += n;
    return all;
  }
  int Listings() const { return listings_; }
  void ResetCounts() {
    reads_.clear();
    opens_.clear();
    listings_ = 0;
  }

 private:
  struct Counted final : StoredFile {
    Counted(std::unique_ptr<StoredFile> file, FileObservation observed, int& count,
            const base::Result<bool>* said)
        : inner(std::move(file)), seen(observed), reads(count), writing(said) {}
    const FileObservation& Seen() const override { return seen; }
    base::Result<size_t> ReadAt(int64_t offset, std::span<char> buffer) override {
      if (!read) ++reads;
      read = true;
      return inner->ReadAt(offset, buffer);
    }
    base::Result<bool> OpenForWriting() override {
      return writing != nullptr ? *writing : inner->OpenForWriting();
    }
    std::unique_ptr<StoredFile> inner;
    const FileObservation seen;
    int& reads;
    const base::Result<bool>* writing;
    bool read = false;
  };

  static int Count(const std::map<std::string, int, std::less<>>& counts, std::string_view name) {
    auto it = counts.find(name);
    return it == counts.end() ? 0 : it->second;
  }

  const Stamps stamps_;
  const Watch watch_;
  std::map<std::string, int, std::less<>> reads_;
  std::map<std::string, int, std::less<>> opens_;
  std::map<std::string, std::optional<FileObservation>, std::less<>> kept_;
  std::map<std::string, base::Result<bool>, std::less<>> writing_;
  int listings_ = 0;
};

}  // namespace quorlet::node::audit::testing
