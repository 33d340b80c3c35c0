// Small file-system helpers shared by the components that keep files:
// path cleaning, directory creation with parents, whole reads and writes.
// Errors are PathError values: operation, path and errno.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/error.h"
#include "base/result.h"

namespace quorlet::base {

// The shortest path equal to `path` by purely lexical processing: repeated
// separators, "." elements and ".." after a name are removed; "" is ".".
std::string CleanPath(std::string_view path);

// The last element of a slash-separated path, trailing slashes ignored;
// "/" for the root itself.
std::string_view LastPathElement(std::string_view path);

// All but the last element of the cleaned path ("." when there is none).
std::string DirName(std::string_view path);

// The last element of the cleaned path.
std::string BaseName(std::string_view path);

// Creates `path` and its missing parents with `mode` (narrowed by the
// file-creation mask). An existing directory is left as it is.
Status MkdirAll(const std::string& path, mode_t mode);

// Writes all of data; 0 or the errno of the failed write.
int WriteAll(int fd, ByteView data);

// Appends the rest of fd to out; 0 or the errno of the failed read.
int ReadAll(int fd, std::string& out);

// Copies `length` bytes of in_fd, from `offset` on, to out_fd at its file
// position, holding none of them: inside the kernel where the file systems
// allow it, else a bounded piece at a time. 0, or the errno of the failed
// read or write; ENODATA when in_fd ends sooner.
int CopyRange(int in_fd, int64_t offset, int64_t length, int out_fd);

// The whole content of the file at path; "open <path>: ..." or
// "read <path>: ..." on failure, so a missing file matches kErrNotExist.
Result<std::string> ReadFile(const std::string& path);

inline const Error kErrNotRegularFile{"not a regular file"};
inline const Error kErrFileTooLarge{"file too large"};

// The content of a regular file that another, less trusted account may
// replace: a final symbolic link is not followed, a FIFO does not block the
// open, anything but a regular file is kErrNotRegularFile and a file of more
// than max_bytes is kErrFileTooLarge, at most max_bytes + 1 being read.
// "open <path>: ..." or "read <path>: ...", so a missing file matches
// kErrNotExist.
Result<std::string> ReadRegularFile(const std::string& path, size_t max_bytes);

}  // namespace quorlet::base
