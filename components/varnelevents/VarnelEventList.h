#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "components/varnelevents/VarnelEvent.h"

namespace varnel {

// An ordered list of events. Byte form: per event a signed 32-bit
// little-endian length L, then the event's L bytes; no header or count.
class VarnelEventList {
 public:
  void Reset() { m_events.clear(); }
  int32_t GetEventCount() const { return static_cast<int32_t>(m_events.size()); }
  // Appends a copy; the caller keeps its own object.
  void AddEventObject(const VarnelEvent& EventObject);
  // The list's own event at 1-based index, or nullptr.
  VarnelEvent* GetEvent(int32_t index);
  const VarnelEvent* GetEvent(int32_t index) const;
  // Number of leading events not after the moment; -1 for an empty list.
  int32_t GetEventIndexByDateTime(double DateValue, double TimeValue) const;
  std::string toString() const;
  // Replaces the list. Up to 3 trailing bytes are ignored; a negative length,
  // an entry running past the end or one shorter than 16 bytes empties the
  // list and fails.
  bool fromString(std::string_view EventData);

 private:
  std::vector<VarnelEvent> m_events;
};

}  // namespace varnel
