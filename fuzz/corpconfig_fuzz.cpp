// Corporate configuration bytes come from files and from clients: parsing
// must never read out of bounds, and whatever parses must write back to
// bytes that parse to the same model.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/CorpConfig.h"
#include "common/CorpConfigFormat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  varnel::CorpConfig config;
  if (varnel::ParseCorpConfig(config, bytes) != 0) return 0;
  const auto whole = varnel::SerializeCorpConfig(config, 0);
  if (!whole) std::abort();  // parsed texts and lists always fit the format
  varnel::CorpConfig again;
  if (varnel::ParseCorpConfig(again, *whole) != 0 || !(again == config)) std::abort();
  if (varnel::SerializeCorpConfig(again, 0) != whole) std::abort();
  // User variants walk the parent links, which may run in cycles.
  const auto users = static_cast<int16_t>(std::min<std::size_t>(config.CorpUsers.size() + 1, 8));
  for (int16_t user = 1; user <= users; ++user) {
    const auto variant = varnel::SerializeCorpConfig(config, user);
    varnel::CorpConfig parsed;
    if (!variant || varnel::ParseCorpConfig(parsed, *variant) != 0 || !parsed.CorpUsers.empty()) std::abort();
  }
  return 0;
}
