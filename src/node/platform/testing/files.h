// Direct looks at a test host's files, past the seams: what a test
// prepares before an operation and checks after it.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace quorlet::node::platform::testing {

// The file's content; nullopt when it cannot be read.
std::optional<std::string> ReadText(const std::string& path);
// Writes the file, creating its missing parents (mode 0755).
void WriteText(const std::string& path, const std::string& content, mode_t mode = 0644);
// Creates the directory and its missing parents with exactly `mode`.
void MakeDir(const std::string& path, mode_t mode = 0755);
// The entry itself; nullopt when there is none.
std::optional<struct stat> LstatOf(const std::string& path);
// The names in a directory, sorted.
std::vector<std::string> Entries(const std::string& dir);
// Every entry below dir, links not followed, as "<path relative to dir>
// <mode in octal> <uid>:<gid>", sorted: what a test compares before and
// after an operation that must change nothing.
std::vector<std::string> Tree(const std::string& dir);

// What a less trusted account may leave in a file's place: none of them may
// be followed, blocked on or read past its bound by root.
enum class Planted { kFifo, kLinkToDevZero, kLinkToRootFile, kDirectory, kOversized };
inline constexpr Planted kPlantedKinds[] = {Planted::kFifo, Planted::kLinkToDevZero,
                                            Planted::kLinkToRootFile, Planted::kDirectory,
                                            Planted::kOversized};
const char* PlantedName(Planted kind);
// Puts `kind` at path in place of what was there. A link to a root file
// points at `root_file`, which the caller fills with what following the
// link would wrongly read; an oversized file holds the same, padded with
// blanks to max_bytes + 1 bytes.
void Plant(const std::string& path, Planted kind, const std::string& root_file, size_t max_bytes);

// Sets the process's file-creation mask for a scope.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t old_;
};

}  // namespace quorlet::node::platform::testing
