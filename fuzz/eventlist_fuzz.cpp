// Event and event-list byte strings.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "components/varnelevents/VarnelEventList.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  varnel::VarnelEvent event;
  if (event.fromString(bytes)) {
    if (event.toString().size() != size) __builtin_trap();
  }
  varnel::VarnelEventList list;
  if (list.fromString(bytes)) {
    // A parsed list writes back the bytes it read (trailing bytes aside).
    const std::string again = list.toString();
    if (again.size() > size || std::string_view(again) != bytes.substr(0, again.size())) __builtin_trap();
    list.GetEventIndexByDateTime(45000, 3600);
  } else if (list.GetEventCount() != 0) {
    __builtin_trap();
  }
  return 0;
}
