#pragma once

namespace varnel::platform {

// The wake-up behind a Timer, made by the timer's clock: once started it
// rings on the event loop every interval of the clock's steady time, until
// stopped or started again. A ring that is late comes once, not once for
// every interval missed.
class Alarm {
 public:
  virtual ~Alarm() = default;
  virtual void start(int milliseconds) = 0;
  virtual void stop() = 0;
  virtual bool isActive() const = 0;
  virtual int interval() const = 0;
};

}  // namespace varnel::platform
