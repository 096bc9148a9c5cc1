#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/LinearDataBuffer.h"
#include "base/MemoryChunkPtr.h"
#include "base/PreciseDateTime.h"
#include "components/varnelbase/FrameStoragePool.h"

namespace varnel {

// One received item (image, text, event list, event text) on its way
// through the stream engine and the frame filters: its bytes, data type,
// number, date-time stamp and the flags that filters and saving set.
class VarnelFrame {
 public:
  // Motion flags.
  static constexpr uint32_t kMotionChecked = 1;
  static constexpr uint32_t kMotionFound = 2;

  // Save flags.
  static constexpr uint32_t kSaveComplete = 1;
  static constexpr uint32_t kSaveQueued = 2;
  static constexpr uint32_t kSaveOpen = 4;

  // Most data bytes a frame holds.
  static constexpr int32_t kMaxDataLength = 256 * 1024 * 1024;

  VarnelFrame();
  ~VarnelFrame();
  VarnelFrame(const VarnelFrame&) = default;
  VarnelFrame& operator=(const VarnelFrame&) = default;
  VarnelFrame(VarnelFrame&&) = default;
  VarnelFrame& operator=(VarnelFrame&&) = default;

  uint8_t getDataType() const { return dataType_; }
  void setDataType(uint8_t value) { dataType_ = value; }
  int32_t getFrameNumber() const { return frameNumber_; }
  void setFrameNumber(int32_t value) { frameNumber_ = value; }
  // True: saving keeps the frame's own stamp.
  bool getFixedTime() const { return fixedTime_; }
  void setFixedTime(bool value) { fixedTime_ = value; }
  uint8_t getMotionLevel() const { return motionLevel_; }
  void setMotionLevel(uint8_t value) { motionLevel_ = value; }

  // Makes this frame equal to other in data, type, number, stamp, fixed time,
  // motion level and flags; the two stay independent.
  void copyFrom(const VarnelFrame& other);

  void addMotionFlags(uint32_t bits) { motionFlags_ |= bits; }
  bool hasMotionFlag(uint32_t bit) const { return (motionFlags_ & bit) != 0; }
  uint32_t getMotionFlags() const { return motionFlags_; }

  int32_t getDataLength() const { return data_.getDataLen(); }
  // The frame's own buffer: changing it changes the frame's data.
  LinearDataBuffer& getDataBuffer() { return data_; }
  const LinearDataBuffer& getDataBuffer() const { return data_; }
  // A view of the data bytes, valid until the data change.
  MemoryChunkPtr getDataPtr() { return data_.getMemoryChunkPtr(); }
  std::string_view dataView() const { return data_.view(); }

  // Sets the type and replaces the data. The rvalue form takes the string's
  // storage over without copying. Throws std::length_error past
  // kMaxDataLength.
  void setData(uint8_t type, std::string_view data);
  void setData(uint8_t type, std::string&& data);
  // The data are store[offset, offset + length); the store is taken over
  // whole. Throws std::length_error past kMaxDataLength or outside store.
  void setData(uint8_t type, std::string&& store, size_t offset, size_t length);
  void setData(uint8_t type, const char* data) { setData(type, std::string_view(data)); }
  // Called once on every new stream part; keeps nothing of its own.
  void initNew() {}
  // The data's storage goes back to pool when this frame is destroyed (if
  // the pool still exists then).
  void returnStorageTo(std::weak_ptr<FrameStoragePool> pool) { storageHome_ = std::move(pool); }

  // The frame's own stamp: changing it changes getDate and getTime.
  PreciseDateTime& getDateTime() { return dateTime_; }
  const PreciseDateTime& getDateTime() const { return dateTime_; }
  double getDate() const { return dateTime_.getDate(); }
  void setDate(double value) { dateTime_.setDate(value); }
  double getTime() const { return dateTime_.getTime(); }
  void setTime(double value) { dateTime_.setTime(value); }

  uint32_t getSaveFlags() const { return saveFlags_; }
  // Adds bits; never removes any.
  void addSaveFlags(uint32_t bits) { saveFlags_ |= bits; }
  bool hasSaveFlag(uint32_t bit) const { return (saveFlags_ & bit) != 0; }

 private:
  LinearDataBuffer data_;
  std::weak_ptr<FrameStoragePool> storageHome_;
  PreciseDateTime dateTime_;
  int32_t frameNumber_ = 0;
  uint32_t motionFlags_ = 0;
  uint32_t saveFlags_ = 0;
  uint8_t dataType_ = 0;
  uint8_t motionLevel_ = 0;
  bool fixedTime_ = false;
};

}  // namespace varnel
