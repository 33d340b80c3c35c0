/*
 * Writes the data to the descriptor and turns a nonzero error number into an error naming the
 * stream.
 */
#include "cmd/quorlet/writer.h"

#include "base/bytes.h"
#include "base/fs.h"

namespace quorlet::cmd {

base::Status FdWriter::Write(std::string_view data) {
  if (int err = base::WriteAll(fd_, base::AsBytes(data)); err != 0) {
    return base::Fail(base::PathError("write", name_, err));
  }
  return base::Ok();
}

}  // namespace quorlet::cmd
