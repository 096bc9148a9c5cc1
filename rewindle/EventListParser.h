#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace varnel {

// One event of a recorded event list; an entry made from plain text has no
// date (date value -1).
struct EventListEntry {
  std::string text;
  double date = -1;
  double seconds = 0;
};

// Splits an event-list frame ({Int32 length L, L bytes: Double date, Double
// seconds, text}...) into entries (appended to entries). False when an
// entry's length is 15 or less or runs past the end; the entries read
// before stay.
bool ParseEventList(std::string_view data, std::vector<EventListEntry>& entries);

}  // namespace varnel
