// A started terminal process as its owner sees it, and the factory that
// starts one from a Spec.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "base/bytes.h"
#include "base/context.h"
#include "base/result.h"
#include "node/term/process_spec.h"

namespace quorlet::node::term {

// A signal name; the names used are "SIGHUP" and "SIGKILL".
using Signal = std::string;

inline const Signal kSigHup = "SIGHUP";
inline const Signal kSigKill = "SIGKILL";

struct Exit {
  // The exit status of a normal exit, else -1.
  int code = -1;
  // The signal that ended the process, when one did.
  std::optional<std::string> signal;

  friend bool operator==(const Exit&, const Exit&) = default;
};

class Process {
 public:
  virtual ~Process() = default;
  // Closing makes a blocked Read or Write fail.
  virtual base::Status Close() = 0;
  // Output bytes into a non-empty buffer; 0 is the end of the output.
  virtual base::Result<size_t> Read(std::span<uint8_t> buffer) = 0;
  virtual base::Status Resize(Size size) = 0;
  // Sends the signal to the process's group.
  virtual base::Status Signal(const term::Signal& name) = 0;
  // Waits for the process once; every call gives the same Exit.
  virtual Exit Wait() = 0;
  // Writes some of `data` (at least one byte on success), waiting while full.
  virtual base::Result<size_t> Write(base::ByteView data) = 0;
};

// A process whose output can be finished after its exit: the pending Read
// returns and the remaining buffered output is handed out, then its end.
class OutputDrainer {
 public:
  virtual ~OutputDrainer() = default;
  virtual void FinishOutput() = 0;
};

// A process that can tell whether any member of its group is still alive.
class ProcessGroup {
 public:
  virtual ~ProcessGroup() = default;
  virtual bool GroupAlive() = 0;
};

class Factory {
 public:
  virtual ~Factory() = default;
  virtual base::Result<std::shared_ptr<Process>> Start(const base::Context& ctx,
                                                       const Spec& spec) = 0;
};

}  // namespace quorlet::node::term
