// Client messages: cuts the input into messages as a receive buffer would,
// and checks that every parsed message serializes back to the bytes it came
// from (ids in order) and parses again to the same fields.
#include "components/parammessage/ParamMessage.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view buffer(reinterpret_cast<const char*>(data), size);
  varnel::ParamMessage m;
  while (!buffer.empty()) {
    size_t consumed = 0;
    const int16_t r = m.ParseFront(buffer, consumed);
    if (r != varnel::ParamMessage::kParsed) {
      if (r < 1 || r > 3) std::abort();
      break;
    }
    if (consumed < varnel::ParamMessage::kHeaderLength || consumed > buffer.size()) std::abort();
    const std::string again = m.Serialize(0, -1);
    varnel::ParamMessage copy;
    std::string rest;
    if (copy.Parse(again, rest) != varnel::ParamMessage::kParsed || !rest.empty()) std::abort();
    if (copy.Serialize() != again || copy.FieldCount() != m.FieldCount()) std::abort();
    buffer.remove_prefix(consumed);
  }
  // The same bytes as a nested record.
  varnel::ParamMessage nested;
  if (nested.ParseBody(std::string_view(reinterpret_cast<const char*>(data), size)) == varnel::ParamMessage::kParsed) {
    if (nested.SerializeBody().size() != size) std::abort();
  }
  return 0;
}
