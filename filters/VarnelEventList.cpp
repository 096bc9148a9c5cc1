/*
 * Keeps events in order and packs them as length-prefixed entries, leaving the inner layout of
 * each entry to VarnelEvent.
 */
#include "filters/VarnelEventList.h"

namespace varnel::vff {

// The pointer leads into the vector, so adding an event, resetting or reading a new list can
// invalidate it.
VarnelEvent* VarnelEventList::GetEvent(int32_t index) {
  if (index < 1 || index > GetEventCount()) return nullptr;
  return &m_events[static_cast<std::size_t>(index - 1)];
}

std::string VarnelEventList::toString() const {
  std::string out;
  for (const VarnelEvent& event : m_events) {
    const std::string bytes = event.toString();
    // An event with 5 text bytes is 21 bytes long and takes 25 here with its length.
    auto length = static_cast<uint32_t>(bytes.size());
    for (int i = 0; i < 4; ++i) {
      out.push_back(static_cast<char>(length & 0xFF));
      length >>= 8;
    }
    out.append(bytes);
  }
  return out;
}

bool VarnelEventList::fromString(std::string_view EventData) {
  m_events.clear();
  std::size_t pos = 0;
  // pos never passes the end, so this unsigned subtraction cannot wrap.
  while (EventData.size() - pos >= 4) {
    uint32_t raw = 0;
    for (int i = 3; i >= 0; --i) raw = (raw << 8) | static_cast<unsigned char>(EventData[pos + static_cast<std::size_t>(i)]);
    const auto length = static_cast<int32_t>(raw);
    // The length is compared with what is left after its own 4 bytes: with 30 bytes remaining, 26
    // is the largest accepted. The sign is tested first because the cast would turn a negative
    // length into a huge one.
    if (length < 0 || static_cast<std::size_t>(length) > EventData.size() - pos - 4) {
      m_events.clear();
      return false;
    }
    VarnelEvent event;
    if (!event.fromString(EventData.substr(pos + 4, static_cast<std::size_t>(length)))) {
      m_events.clear();
      return false;
    }
    m_events.push_back(std::move(event));
    pos += 4 + static_cast<std::size_t>(length);
  }
  return true;
}

}  // namespace varnel::vff
