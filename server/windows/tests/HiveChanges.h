#pragma once

// Counts the changes written to a hive file: each one is a rename onto it.

#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace varnel::testing {

class HiveChanges {
 public:
  explicit HiveChanges(const std::filesystem::path& hive) : name_(hive.filename().string()) {
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ >= 0) ::inotify_add_watch(fd_, hive.parent_path().c_str(), IN_MOVED_TO);
  }
  ~HiveChanges() {
    if (fd_ >= 0) ::close(fd_);
  }
  HiveChanges(const HiveChanges&) = delete;
  HiveChanges& operator=(const HiveChanges&) = delete;

  // Renames onto the hive since the last call. Ask after each change:
  // the kernel may merge events that were not read in between.
  int count() {
    int n = 0;
    alignas(inotify_event) char buffer[8192];
    while (true) {
      const ssize_t got = ::read(fd_, buffer, sizeof buffer);
      if (got <= 0) break;
      for (ssize_t at = 0; at < got;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
        if (e->len > 0 && name_ == e->name) ++n;
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
    return n;
  }

 private:
  std::string name_;
  int fd_ = -1;
};

}  // namespace varnel::testing
