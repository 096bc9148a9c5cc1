#include "Clock.h"

#include <QObject>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <optional>

#include "platform/EventLoop.h"

namespace varnel::platform {
namespace {

// Days from 1899-12-30 to 1970-01-01.
constexpr int32_t kUnixEpochDay = 25569;

class SystemAlarm final : public Alarm {
 public:
  explicit SystemAlarm(std::function<void()> ring) {
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, std::move(ring));
  }
  void start(int milliseconds) override { timer_.start(milliseconds); }
  void stop() override { timer_.stop(); }
  bool isActive() const override { return timer_.isActive(); }
  int interval() const override { return timer_.interval(); }

 private:
  QTimer timer_;
};

class SystemClock final : public Clock {
 public:
  LocalDateTime now() const override {
    using namespace std::chrono;
    const auto since_epoch = system_clock::now().time_since_epoch();
    const int64_t ms = duration_cast<milliseconds>(since_epoch).count();
    const std::time_t secs = static_cast<std::time_t>(ms / 1000);
    std::tm local{};
    localtime_r(&secs, &local);
    // The local calendar date as a day number, through a UTC conversion of
    // the broken-down date so time zones and summer time play no part.
    std::tm date{};
    date.tm_year = local.tm_year;
    date.tm_mon = local.tm_mon;
    date.tm_mday = local.tm_mday;
    const int64_t day_seconds = static_cast<int64_t>(timegm(&date));
    LocalDateTime result;
    result.day = static_cast<int32_t>(day_seconds / 86400 + kUnixEpochDay);
    const int64_t second_of_day = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
    result.seconds = static_cast<double>(second_of_day * 1000 + ms % 1000) / 1000.0;
    return result;
  }

  std::chrono::nanoseconds steadyNow() const override {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch());
  }

  std::unique_ptr<Alarm> makeAlarm(std::function<void()> ring) const override {
    return std::make_unique<SystemAlarm>(std::move(ring));
  }
};

}  // namespace

std::shared_ptr<const Clock> Clock::system() {
  static const auto clock = std::make_shared<const SystemClock>();
  return clock;
}

// Rings through a call queued on the event loop, as a system timer's tick
// would come. A queued ring that finds the alarm stopped, restarted or gone
// does nothing.
class ManualClock::ManualAlarm final : public Alarm {
 public:
  ManualAlarm(const ManualClock& clock, std::function<void()> ring) : clock_(clock), ring_(std::move(ring)) {
    clock_.alarms_.push_back(this);
  }
  ~ManualAlarm() override { std::erase(clock_.alarms_, this); }

  void start(int milliseconds) override {
    // At least a millisecond, so time always moves between two rings.
    interval_ = std::max(milliseconds, 1);
    due_ = clock_.steady_ + std::chrono::milliseconds(interval_);
    active_ = true;
    ++generation_;
  }
  void stop() override {
    active_ = false;
    ++generation_;
  }
  bool isActive() const override { return active_; }
  int interval() const override { return interval_; }

  // When the next ring is due and not yet queued.
  std::optional<std::chrono::nanoseconds> nextDue() const {
    if (!active_ || queued_) return std::nullopt;
    return due_;
  }

  void ringIfDue() {
    const auto now = clock_.steady_;
    if (!active_ || queued_ || due_ > now) return;
    due_ += std::chrono::milliseconds(interval_);
    if (due_ <= now) due_ = now + std::chrono::milliseconds(interval_);
    queued_ = true;
    postEvent([alive = std::weak_ptr<int>(alive_), this, generation = generation_] {
      if (alive.expired()) return;
      queued_ = false;
      if (!active_ || generation != generation_) {
        ringIfDue();  // restarted meanwhile and due by its new start
        return;
      }
      // A copy runs: the ring may destroy this alarm.
      const std::function<void()> ring = ring_;
      ring();
    });
  }

 private:
  const ManualClock& clock_;
  std::function<void()> ring_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  std::chrono::nanoseconds due_{0};
  uint64_t generation_ = 0;
  int interval_ = 0;
  bool active_ = false;
  bool queued_ = false;
};

ManualClock::~ManualClock() = default;

std::unique_ptr<Alarm> ManualClock::makeAlarm(std::function<void()> ring) const {
  return std::make_unique<ManualAlarm>(*this, std::move(ring));
}

void ManualClock::advanceMilliseconds(int64_t ms) {
  int64_t total =
      static_cast<int64_t>(now_.day) * 86'400'000 + static_cast<int64_t>(std::llround(now_.seconds * 1000.0)) + ms;
  int64_t day = total / 86'400'000;
  int64_t rest = total % 86'400'000;
  if (rest < 0) {
    rest += 86'400'000;
    --day;
  }
  now_.day = static_cast<int32_t>(day);
  now_.seconds = static_cast<double>(rest) / 1000.0;
  if (ms > 0) {
    steady_ += std::chrono::milliseconds(ms);
    ringDue();
  }
}

void ManualClock::ringDue() {
  // A copy: a queued ring never runs here, but stay safe against changes.
  const std::vector<ManualAlarm*> alarms = alarms_;
  for (ManualAlarm* alarm : alarms) alarm->ringIfDue();
}

void ManualClock::runFor(int64_t ms) {
  const auto target = steady_ + std::chrono::milliseconds(std::max<int64_t>(ms, 0));
  DoEvents();
  for (;;) {
    std::optional<std::chrono::nanoseconds> next;
    for (const ManualAlarm* alarm : alarms_) {
      const auto due = alarm->nextDue();
      if (due && (!next || *due < *next)) next = due;
    }
    const auto step = next && *next <= target ? std::max(*next, steady_) : target;
    advanceMilliseconds(std::chrono::duration_cast<std::chrono::milliseconds>(step - steady_).count());
    ringDue();
    DoEvents();
    if (step >= target) break;
  }
}

}  // namespace varnel::platform
