/*
 * Holds its own copy of a message's bytes and hands them out as a pointer and length.
 */
#pragma once

#include "base/MemoryChunkPtr.h"

#include <string>

namespace varnel {

class IPCMessage {
public:
    void setData(const MemoryChunkPtr& ptr) { data_ = std::string(ptr.view()); }
    MemoryChunkPtr getData() const
    {
        return {const_cast<char*>(data_.data()), static_cast<int32_t>(data_.size())};
    }

private:
    std::string data_;
};

} // namespace varnel
