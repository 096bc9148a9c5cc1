// Hive files and import files are text that people edit by hand: reading
// them must never crash, and what reads must write back to a text that
// reads to the same thing.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/RegistryHive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using varnel::platform::RegistryHive;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string once;
  if (RegistryHive::canonicalText(text, once) != 0) return 0;
  std::string twice;
  if (RegistryHive::canonicalText(once, twice) != 0 || twice != once) std::abort();
  return 0;
}
