/*
 * Prepares and inspects files for tests by direct system and library calls. WriteText and Plant
 * create a missing parent through MakeDir, and Tree takes its metadata from LstatOf. A failed
 * chmod or plant aborts the process, while a file that cannot be read or found comes back as
 * nullopt.
 */
#include "node/platform/testing/files.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

namespace quorlet::node::platform::testing {

std::optional<std::string> ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void WriteText(const std::string& path, const std::string& content, mode_t mode) {
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  // An existing parent is left alone, since MakeDir would reset its mode to 0755.
  if (!parent.empty() && !std::filesystem::exists(parent)) MakeDir(parent.string());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  // Sets the mode whatever the umask or an earlier file left: under umask 077 a new file would
  // otherwise stay at 0600.
  if (::chmod(path.c_str(), mode) != 0) std::abort();
}

void MakeDir(const std::string& path, mode_t mode) {
  std::filesystem::create_directories(path);
  // Reaches the last directory alone; parents created above keep the mode the umask leaves them.
  if (::chmod(path.c_str(), mode) != 0) std::abort();
}

std::optional<struct stat> LstatOf(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return st;
}

std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  // With an error code passed in, a directory that cannot be opened gives an empty list instead of
  // an exception.
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> Tree(const std::string& dir) {
  std::vector<std::string> tree;
  std::error_code ec;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir, ec)) {
    const std::string path = e.path().string();
    const std::optional<struct stat> st = LstatOf(path);
    if (!st) std::abort();
    std::ostringstream line;
    // Drops dir and one slash, so dir must come without a trailing slash. The mode includes the
    // file type bits: a regular 0644 file shows as 100644.
    line << path.substr(dir.size() + 1) << ' ' << std::oct << st->st_mode << std::dec << ' '
         << st->st_uid << ':' << st->st_gid;
    tree.push_back(line.str());
  }
  std::sort(tree.begin(), tree.end());
  return tree;
}

const char* PlantedName(Planted kind) {
  switch (kind) {
    case Planted::kFifo: return "a FIFO";
    case Planted::kLinkToDevZero: return "a link to /dev/zero";
    case Planted::kLinkToRootFile: return "a link to a root file";
    case Planted::kDirectory: return "a directory";
    case Planted::kOversized: return "an oversized file";
  }
  return "?";
}

void Plant(const std::string& path, Planted kind, const std::string& root_file, size_t max_bytes) {
  // Removes a whole directory tree too, but of a link just the link and not its target.
  std::filesystem::remove_all(path);
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  if (!std::filesystem::exists(parent)) MakeDir(parent.string());
  bool made = false;
  switch (kind) {
    case Planted::kFifo:
      made = ::mkfifo(path.c_str(), 0644) == 0;
      break;
    case Planted::kLinkToDevZero:
      made = ::symlink("/dev/zero", path.c_str()) == 0;
      break;
    case Planted::kLinkToRootFile:
      made = ::symlink(root_file.c_str(), path.c_str()) == 0;
      break;
    case Planted::kDirectory:
      made = ::mkdir(path.c_str(), 0755) == 0;
      break;
    case Planted::kOversized: {
      std::string content = ReadText(root_file).value_or("");
      // With max_bytes 64, 10 bytes grow to 65; content already over the bound stays as it is.
      if (content.size() <= max_bytes) content.resize(max_bytes + 1, ' ');
      std::ofstream(path, std::ios::binary) << content;
      made = std::filesystem::file_size(path) == content.size();
      break;
    }
  }
  if (!made) std::abort();
}

}  // namespace quorlet::node::platform::testing
