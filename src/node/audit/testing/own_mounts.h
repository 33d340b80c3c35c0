// Mounts made by a test that no other process sees: the test's process
// (each test runs in one of its own) takes a mount namespace of its own,
// from which nothing propagates back.
#pragma once

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace quorlet::node::audit::testing {

// False when this process may not have mounts of its own (not root).
inline bool OwnMounts() {
  if (::geteuid() != 0 || ::unshare(CLONE_NEWNS) != 0) return false;
  return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// A mount, taken away again when the test's directory goes.
class ScopedMount {
 public:
  ScopedMount(const std::string& source, std::string target, const char* type,
              unsigned long flags = 0, const std::string& options = "")
      : target_(std::move(target)) {
    mounted_ = ::mount(source.c_str(), target_.c_str(), type, flags,
                       options.empty() ? nullptr : options.c_str()) == 0;
  }
  ~ScopedMount() {
    if (mounted_) ::umount2(target_.c_str(), MNT_DETACH);
  }
  ScopedMount(const ScopedMount&) = delete;
  ScopedMount& operator=(const ScopedMount&) = delete;

  bool Mounted() const { return mounted_; }

 protected:
  // A mount made some other way, at target when mounted.
  ScopedMount(std::string target, bool mounted) : target_(std::move(target)), mounted_(mounted) {}

 private:
  std::string target_;
  bool mounted_ = false;
};

// An overlay as a container's state sits on: mounted at dir/merged over
// dir/lower, its writes kept in dir/upper.
class ScopedOverlay : public ScopedMount {
 public:
  explicit ScopedOverlay(const std::string& dir)
      : ScopedMount("overlay", Layers(dir) + "/merged", "overlay", 0,
                    "lowerdir=" + dir + "/lower,upperdir=" + dir + "/upper,workdir=" + dir +
                        "/work") {}

 private:
  // Makes the layers' directories; `dir` again.
  static const std::string& Layers(const std::string& dir) {
    for (const char* layer : {"/lower", "/upper", "/work", "/merged"}) {
      std::filesystem::create_directories(dir + layer);
    }
    return dir;
  }
};

}  // namespace quorlet::node::audit::testing
