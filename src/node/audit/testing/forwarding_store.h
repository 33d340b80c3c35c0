// A store that hands every operation to another one, for tests that step in
// on a few of them.
#pragma once

#include <memory>
#include <span>
#include <utility>

#include "node/audit/storage.h"

namespace quorlet::node::audit::testing {

// A stored file that hands every read to another one.
class ForwardingFile : public StoredFile {
 public:
  // Takes ownership of `inner`, which must not be null: every method dereferences it unchecked.
  explicit ForwardingFile(std::unique_ptr<StoredFile> inner) : inner_(std::move(inner)) {}
  const FileObservation& Seen() const override { return inner_->Seen(); }
  base::Result<size_t> ReadAt(int64_t offset, std::span<char> buffer) override {
    return inner_->ReadAt(offset, buffer);
  }
  base::Result<bool> OpenForWriting() override { return inner_->OpenForWriting(); }

 protected:
  std::unique_ptr<StoredFile> inner_;
};

// Overrides the two WriteAtomic overloads under one name, so a subclass that overrides one hides
// the other unless it adds `using ForwardingStore::WriteAtomic`.
class ForwardingStore : public Storage {
 public:
  // Keeps only a reference, so `inner` must outlive this store.
  explicit ForwardingStore(Storage& inner) : inner_(inner) {}

  base::Result<std::vector<std::string>> Names(const base::Context& ctx) override {
    return inner_.Names(ctx);
  }
  base::Result<std::optional<std::string>> Read(const base::Context& ctx,
                                                std::string_view name) override {
    return inner_.Read(ctx, name);
  }
  base::Result<std::unique_ptr<StoredFile>> Open(const base::Context& ctx,
                                                 std::string_view name) override {
    Q_ASSIGN_OR_RETURN(auto file, inner_.Open(ctx, name));
    // A null file is a success that means no such file; returning it here keeps Opened from ever
    // being handed null.
    if (!file) return file;
    return Opened(std::move(file));
  }
  base::Status WriteAtomic(const base::Context& ctx, std::string_view name,
                           std::string_view data) override {
    return inner_.WriteAtomic(ctx, name, data);
  }
  // `head` goes on as it came, though the other store expects a version it opened itself. A
  // subclass that wraps files on opening has to unwrap `head` here first, as CountingStore does.
  base::Status WriteAtomic(const base::Context& ctx, std::string_view name, StoredFile& head,
                           std::string_view tail) override {
    return inner_.WriteAtomic(ctx, name, head, tail);
  }
  base::Status Remove(const base::Context& ctx, std::string_view name) override {
    return inner_.Remove(ctx, name);
  }
  // Storage has defaults for this and StillAtPath, no watch and Ok; without these overrides they
  // would hide the other store's answers.
  base::Result<std::unique_ptr<DirWatch>> WatchFiles() override { return inner_.WatchFiles(); }
  base::Status StillAtPath() override { return inner_.StillAtPath(); }

 protected:
  // What Open gives for a version the other store opened.
  virtual std::unique_ptr<StoredFile> Opened(std::unique_ptr<StoredFile> file) { return file; }

  Storage& inner_;
};

}  // namespace quorlet::node::audit::testing
