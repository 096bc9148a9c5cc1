#pragma once

#include <functional>
#include <memory>
#include <unordered_map>

namespace varnel::platform {

// Watches descriptors for readability through one epoll set, which the event
// loop sees as a single descriptor: a loop serving many connections then does
// not hand every one of them to the system at each wait. Handlers run on the
// loop; a handler may add or remove descriptors, its own included.
class ReadinessWatcher {
 public:
  // The watcher of the calling thread's event loop, made on first use (and
  // made anew in a forked child, which must not share its parent's set); the
  // loop is per thread, and so is the set that feeds it.
  static ReadinessWatcher& forThisThread();
  // The thread's watcher of client connections: while the re-entry rule
  // holds clients back (Reentry.h) the loop stops looking at the whole set
  // at once, instead of each connection leaving and rejoining it.
  static ReadinessWatcher& forClientWorkOnThisThread();

  explicit ReadinessWatcher(bool clientWork = false);
  ~ReadinessWatcher();
  ReadinessWatcher(const ReadinessWatcher&) = delete;
  ReadinessWatcher& operator=(const ReadinessWatcher&) = delete;

  // Calls onReadable while fd has bytes or an end to report (level
  // triggered). False when fd cannot be watched; the caller keeps its own way.
  bool add(int fd, std::function<void()> onReadable);
  void remove(int fd);
  bool ok() const { return epollFd_ >= 0; }

 private:
  void dispatch();

  struct Notifier;  // the loop's notice of the set
  static ReadinessWatcher& forThisThread(bool clientWork);

  int epollFd_ = -1;
  bool clientWork_ = false;
  std::unique_ptr<Notifier> notifier_;
  // Set while the set waits for the re-entry rule; the waiting call holds a
  // copy and finds the watcher gone when it is reset.
  std::shared_ptr<ReadinessWatcher*> waitingForGate_;
  std::unordered_map<int, std::shared_ptr<std::function<void()>>> handlers_;
};

}  // namespace varnel::platform
