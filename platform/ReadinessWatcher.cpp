#include "platform/ReadinessWatcher.h"

#include "platform/Reentry.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <array>

namespace varnel::platform {

struct ReadinessWatcher::Notifier {
  QPointer<QSocketNotifier> q;
};

ReadinessWatcher& ReadinessWatcher::forThisThread() { return forThisThread(false); }

ReadinessWatcher& ReadinessWatcher::forClientWorkOnThisThread() { return forThisThread(true); }

ReadinessWatcher& ReadinessWatcher::forThisThread(bool clientWork) {
  thread_local std::unique_ptr<ReadinessWatcher> watchers[2];
  thread_local pid_t madeIn[2] = {0, 0};
  const int k = clientWork ? 1 : 0;
  std::unique_ptr<ReadinessWatcher>& watcher = watchers[k];
  // Also anew when the application that owned the loop's notifier is gone.
  if (!watcher || madeIn[k] != ::getpid() || (watcher->ok() && !watcher->notifier_->q)) {
    watcher = std::make_unique<ReadinessWatcher>(clientWork);
    madeIn[k] = ::getpid();
  }
  return *watcher;
}

ReadinessWatcher::ReadinessWatcher(bool clientWork)
    : epollFd_(::epoll_create1(EPOLL_CLOEXEC)), clientWork_(clientWork), notifier_(std::make_unique<Notifier>()) {
  if (epollFd_ < 0) return;
  // Parented to the application (Qt's ownership), so it goes with the loop.
  notifier_->q = new QSocketNotifier(epollFd_, QSocketNotifier::Read, QCoreApplication::instance());
  QObject::connect(notifier_->q.data(), &QSocketNotifier::activated, notifier_->q.data(), [this] { dispatch(); });
}

ReadinessWatcher::~ReadinessWatcher() {
  if (waitingForGate_) *waitingForGate_ = nullptr;
  if (QSocketNotifier* q = notifier_->q.data()) {
    q->setEnabled(false);
    q->disconnect();
    q->deleteLater();
  }
  if (epollFd_ >= 0) ::close(epollFd_);
}

bool ReadinessWatcher::add(int fd, std::function<void()> onReadable) {
  if (epollFd_ < 0 || fd < 0) return false;
  epoll_event ev{};
  ev.events = EPOLLIN | EPOLLRDHUP;
  ev.data.fd = fd;
  if (::epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &ev) != 0) return false;
  handlers_[fd] = std::make_shared<std::function<void()>>(std::move(onReadable));
  return true;
}

void ReadinessWatcher::remove(int fd) {
  if (handlers_.erase(fd) == 0) return;
  ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd, nullptr);
}

void ReadinessWatcher::dispatch() {
  if (clientWork_ && !reentry::clientsMayRun()) {
    // Level-triggered: the set would be reported at every pass meanwhile.
    notifier_->q->setEnabled(false);
    if (waitingForGate_) return;
    waitingForGate_ = std::make_shared<ReadinessWatcher*>(this);
    reentry::whenClientsMayRun([waiting = waitingForGate_] {
      ReadinessWatcher* self = *waiting;
      if (self == nullptr) return;
      self->waitingForGate_.reset();
      if (self->notifier_->q) self->notifier_->q->setEnabled(true);
    });
    return;
  }
  std::array<epoll_event, 64> events{};
  const int n = ::epoll_wait(epollFd_, events.data(), static_cast<int>(events.size()), 0);
  for (int i = 0; i < n; ++i) {
    // An earlier handler of this batch may have removed this descriptor (and
    // a new connection may reuse its number: a readable call then finds
    // nothing to read).
    const auto it = handlers_.find(events[static_cast<size_t>(i)].data.fd);
    if (it == handlers_.end()) continue;
    const std::shared_ptr<std::function<void()>> handler = it->second;  // it may remove itself
    (*handler)();
  }
}

}  // namespace varnel::platform
