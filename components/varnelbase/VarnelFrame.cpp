#include "components/varnelbase/VarnelFrame.h"

#include <stdexcept>

namespace varnel {

VarnelFrame::VarnelFrame() {
  // No storage until data arrive: most frames get theirs by setData.
  data_.init(0, kMaxDataLength);
}

VarnelFrame::~VarnelFrame() {
  if (const auto pool = storageHome_.lock()) pool->give(data_.releaseStorage());
}

void VarnelFrame::copyFrom(const VarnelFrame& other) {
  if (&other == this) return;
  setData(other.dataType_, other.dataView());
  dateTime_ = other.dateTime_;
  frameNumber_ = other.frameNumber_;
  motionFlags_ = other.motionFlags_;
  saveFlags_ = other.saveFlags_;
  motionLevel_ = other.motionLevel_;
  fixedTime_ = other.fixedTime_;
}

void VarnelFrame::setData(uint8_t type, std::string_view data) {
  if (data.size() > static_cast<size_t>(kMaxDataLength)) throw std::length_error("VarnelFrame: data too long");
  // Storage with room is reused (the buffer copies its own bytes aside);
  // otherwise new storage of exactly the data's size, where an append would
  // zero-fill twice that.
  if (data.size() <= static_cast<size_t>(data_.getBufferSize())) {
    data_.clear();
    data_.AppendStr(data);
  } else if (!data_.assign(std::string(data))) {
    throw std::length_error("VarnelFrame: data too long");
  }
  dataType_ = type;
}

void VarnelFrame::setData(uint8_t type, std::string&& data) {
  if (!data_.assign(std::move(data))) throw std::length_error("VarnelFrame: data too long");
  dataType_ = type;
}

void VarnelFrame::setData(uint8_t type, std::string&& store, size_t offset, size_t length) {
  constexpr auto kMax = static_cast<size_t>(kMaxDataLength);
  if (offset > kMax || length > kMax ||
      !data_.assign(std::move(store), static_cast<int32_t>(offset), static_cast<int32_t>(length))) {
    throw std::length_error("VarnelFrame: data too long or outside their store");
  }
  dataType_ = type;
}

}  // namespace varnel
