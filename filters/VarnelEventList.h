#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "filters/VarnelEvent.h"

namespace varnel::vff {

// An ordered list of events. Byte-string form: per event a signed 32-bit
// little-endian length, then the event's byte string; up to 3 trailing bytes
// are ignored.
class VarnelEventList {
 public:
  void Reset() { m_events.clear(); }
  int32_t GetEventCount() const { return static_cast<int32_t>(m_events.size()); }
  void AddEventObject(const VarnelEvent& event) { m_events.push_back(event); }
  // The list's own event at 1-based index, or null outside 1..count.
  VarnelEvent* GetEvent(int32_t index);
  std::string toString() const;
  // Replaces the list; on a malformed entry the list ends up empty and the
  // answer is false.
  bool fromString(std::string_view EventData);

 private:
  std::vector<VarnelEvent> m_events;
};

}  // namespace varnel::vff
