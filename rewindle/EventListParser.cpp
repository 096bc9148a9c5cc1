/*
 * Walks the frame from front to back and checks each length against the bytes left before any
 * field is read, so a bad length stops the walk with no read past the data.
 */
#include "rewindle/EventListParser.h"

#include <cstdint>
#include <cstring>

#include "components/recordformat/LittleEndian.h"

namespace varnel {
namespace {

// Builds the value from the highest byte down, so the bytes count as little-endian on any machine.
double readDouble(const char* p) {
  uint64_t bits = 0;
  for (int i = 7; i >= 0; --i) bits = (bits << 8) | static_cast<unsigned char>(p[i]);
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

}  // namespace

bool ParseEventList(std::string_view data, std::vector<EventListEntry>& entries) {
  size_t pos = 0;
  // One to three bytes left over are ignored and the result stays true.
  while (data.size() - pos >= 4) {
    const int32_t len = le::get32(data.data() + pos);
    if (len <= 15) return false;
    if (static_cast<uint64_t>(len) > data.size() - pos - 4) return false;
    const char* e = data.data() + pos + 4;
    EventListEntry entry;
    entry.date = readDouble(e);
    entry.seconds = readDouble(e + 8);
    entry.text.assign(e + 16, static_cast<size_t>(len) - 16);
    entries.push_back(std::move(entry));
    pos += 4 + static_cast<size_t>(len);
  }
  return true;
}

}  // namespace varnel
