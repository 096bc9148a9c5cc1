#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/MemoryChunkPtr.h"

namespace varnel {

// A message between ports. It owns a copy of its bytes, so the sender may
// reuse the memory it gave as soon as setData returns.
class IPCMessage {
 public:
  IPCMessage() = default;

  // Takes a copy of the bytes the view names (none for a length below 1).
  void setData(const MemoryChunkPtr& data);
  // A view of the message's own bytes, valid while the message lives and is
  // not given new data. Receivers read it; they do not write through it.
  MemoryChunkPtr getData() const;
  // The value's 4 bytes, least significant first, as a 4-byte long reads them.
  void setLong(int32_t value);

  void setBytes(std::string bytes) { data_ = std::move(bytes); }
  std::string_view bytes() const { return data_; }

 private:
  // Mutable: the views handed out are writable byte views like any other.
  mutable std::string data_;
};

}  // namespace varnel
