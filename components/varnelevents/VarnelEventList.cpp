/*
 * Keeps events in the order they were added, numbered from 1 for callers, and turns the list into
 * length-prefixed records and back.
 */
#include "components/varnelevents/VarnelEventList.h"

#include "common/ByteStrings.h"

namespace varnel {

void VarnelEventList::AddEventObject(const VarnelEvent& EventObject) { m_events.emplace_back().CloneFrom(EventObject); }

VarnelEvent* VarnelEventList::GetEvent(int32_t index) {
  if (index < 1 || index > GetEventCount()) return nullptr;
  return &m_events[static_cast<size_t>(index - 1)];
}

const VarnelEvent* VarnelEventList::GetEvent(int32_t index) const {
  if (index < 1 || index > GetEventCount()) return nullptr;
  return &m_events[static_cast<size_t>(index - 1)];
}

int32_t VarnelEventList::GetEventIndexByDateTime(double DateValue, double TimeValue) const {
  if (m_events.empty()) return -1;
  // Stops at the first later event, so the list must be in time order. That event's 0-based
  // position is the 1-based number of the one before it: with events at 10, 20 and 30, moment 20
  // stops at i = 2 and returns 2. A moment before the first event gives 0, for which GetEvent
  // returns null.
  for (size_t i = 0; i < m_events.size(); ++i) {
    if (m_events[i].IsAfter(DateValue, TimeValue)) return static_cast<int32_t>(i);
  }
  return GetEventCount();
}

std::string VarnelEventList::toString() const {
  std::size_t total = 0;
  for (const auto& event : m_events) total += 4 + 16 + event.getText().size();
  std::string out;
  out.reserve(total);
  for (const auto& event : m_events) {
    const std::string bytes = event.toString();
    out += LongToChars(static_cast<int32_t>(bytes.size()));
    out += bytes;
  }
  return out;
}

bool VarnelEventList::fromString(std::string_view EventData) {
  m_events.clear();
  size_t p = 0;  // 0-based read position
  // p never passes the end, so the unsigned subtraction cannot wrap. One to three leftover bytes
  // end the loop and still give true.
  while (EventData.size() - p >= 4) {
    const int32_t length = CharsToLong(EventData.substr(p, 4));
    if (length < 0 || static_cast<uint64_t>(length) > EventData.size() - p - 4) {
      m_events.clear();
      return false;
    }
    VarnelEvent event;
    // A length below 16 fails here, and the events already read are dropped too.
    if (!event.fromString(EventData.substr(p + 4, static_cast<size_t>(length)))) {
      m_events.clear();
      return false;
    }
    m_events.push_back(std::move(event));
    p += 4 + static_cast<size_t>(length);
  }
  return true;
}

}  // namespace varnel
