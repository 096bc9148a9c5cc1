/*
 * Stores message bytes in an owned string and hands them out as views whose length is a signed
 * 32-bit number.
 */
#include "components/linkvane/IPCMessage.h"

#include <limits>
#include <stdexcept>

namespace varnel {

void IPCMessage::setData(const MemoryChunkPtr& data) { data_.assign(data.view()); }

MemoryChunkPtr IPCMessage::getData() const {
  if (data_.empty()) return {};
  // A larger size would not fit the view's length and could turn negative in the cast.
  if (data_.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
    throw std::overflow_error("IPCMessage: data beyond 32 bits");
  }
  return {data_.data(), static_cast<int32_t>(data_.size())};
}

// Shifting the unsigned form gives fixed bytes for negative values too: -2 becomes fe ff ff ff.
void IPCMessage::setLong(int32_t value) {
  const auto bits = static_cast<uint32_t>(value);
  data_.assign({static_cast<char>(bits & 0xff), static_cast<char>((bits >> 8) & 0xff),
                static_cast<char>((bits >> 16) & 0xff), static_cast<char>((bits >> 24) & 0xff)});
}

}  // namespace varnel
