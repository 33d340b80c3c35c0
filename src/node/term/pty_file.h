// A non-blocking descriptor used as a blocking one: reads and writes wait
// for readiness, and can be interrupted. StopReads makes waiting and later
// reads return at once; Close makes every waiting or later operation fail.
// The descriptor is closed only once no operation uses it any more.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>

#include "base/bytes.h"
#include "base/fd.h"
#include "base/result.h"

namespace quorlet::node::term {

inline const base::Error kErrFileClosed{"term: file already closed"};
inline const base::Error kErrReadsStopped{"term: read deadline exceeded"};

class PtyFile {
 public:
  // Takes a non-blocking descriptor; fails when its wake-up descriptors
  // cannot be made.
  static base::Result<std::unique_ptr<PtyFile>> Open(base::UniqueFd fd);

  PtyFile(const PtyFile&) = delete;
  PtyFile& operator=(const PtyFile&) = delete;

  // Waits for input; the errno error of a failed read, 0 at the end.
  base::Result<size_t> Read(std::span<uint8_t> buffer);
  // One read without waiting.
  base::Result<size_t> ReadNow(std::span<uint8_t> buffer);
  // Waits until some of `data` can be written and writes it.
  base::Result<size_t> Write(base::ByteView data);
  // Runs op(fd), which gives a Result or Status, unless the file is closed
  // (kErrFileClosed).
  template <class Op>
  auto With(Op op) -> decltype(op(0)) {
    Use use(*this);
    if (!use) return base::Fail(kErrFileClosed);
    return op(fd_.Get());
  }

  void StopReads();
  base::Status Close();

 private:
  PtyFile(base::UniqueFd fd, base::UniqueFd closed_wake, base::UniqueFd reads_wake);

  // Counts one operation in flight for as long as it lives.
  class Use {
   public:
    explicit Use(PtyFile& file);
    ~Use();
    explicit operator bool() const { return entered_; }

   private:
    PtyFile& file_;
    bool entered_;
  };

  // Ok once the descriptor is ready for `events`; kErrFileClosed, or for
  // reads kErrReadsStopped, when woken.
  base::Status WaitReady(short events, bool reading);
  base::Status CheckOpen(bool reading);

  base::UniqueFd fd_;
  base::UniqueFd closed_wake_;  // readable once Close began
  base::UniqueFd reads_wake_;   // readable once StopReads ran
  std::mutex mu_;
  std::condition_variable idle_;
  int users_ = 0;               // guarded by mu_
  bool closed_ = false;         // guarded by mu_
  bool reads_stopped_ = false;  // guarded by mu_
};

}  // namespace quorlet::node::term
