#pragma once

#include <cstdint>

namespace varnel {

// The playback busy flag of one call: leaving the scope clears it, also on
// an error path. A call whose element was released or re-initialised while
// events ran abandons the scope: the flag then belongs to the next user and
// is left as it is. clear() ends the busy state early, before a result is
// reported.
class BusyScope {
 public:
  // Arms the scope; the flag is set later (by the walk of a job).
  explicit BusyScope(uint8_t& flag) : m_flag(flag) {}
  BusyScope(uint8_t& flag, uint8_t kind) : m_flag(flag) { m_flag = kind; }
  ~BusyScope() {
    if (m_armed) m_flag = 0;
  }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;

  void set(uint8_t kind) { m_flag = kind; }
  void clear() {
    m_flag = 0;
    m_armed = false;
  }
  void abandon() { m_armed = false; }

 private:
  uint8_t& m_flag;
  bool m_armed = true;
};

}  // namespace varnel
