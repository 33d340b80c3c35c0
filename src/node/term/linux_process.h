// A login shell on a pseudo-terminal: the primary side, read and written
// through PtyFile, and the shell's process, which leads its own session and
// process group.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "node/term/process.h"
#include "node/term/pty_file.h"

namespace quorlet::node::term {

class LinuxProcess final : public Process, public OutputDrainer, public ProcessGroup {
 public:
  LinuxProcess(std::unique_ptr<PtyFile> file, pid_t pid) : file_(std::move(file)), pid_(pid) {}

  base::Status Close() override;
  // The pseudo-terminal's input/output error, which it reports once no
  // process holds its other side, is the end of the output.
  base::Result<size_t> Read(std::span<uint8_t> buffer) override;
  base::Status Resize(Size size) override;
  base::Status Signal(const term::Signal& name) override;
  Exit Wait() override;
  base::Result<size_t> Write(base::ByteView data) override;

  // Ends the output: a pending Read returns, and every later Read hands
  // out what the drain took (at most 1 MiB), then the end.
  void FinishOutput() override;
  bool GroupAlive() override;

 private:
  base::Result<size_t> DrainRead(std::span<uint8_t> buffer);

  std::unique_ptr<PtyFile> file_;
  const pid_t pid_;
  std::once_flag wait_once_;
  Exit exit_;  // set once under wait_once_
  std::atomic<bool> output_ended_{false};
  std::once_flag drain_once_;
  std::mutex tail_mu_;
  base::Bytes tail_;     // guarded by tail_mu_
  size_t tail_pos_ = 0;  // guarded by tail_mu_; bytes of tail_ handed out
};

}  // namespace quorlet::node::term
