#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "components/varnelbase/FrameStoragePool.h"

namespace varnel {

// The receive buffer of one camera connection and the cutting of what it
// holds: the HTTP response header (boundary of a multipart stream, or the
// body of a one-image response) and the parts of the stream.
//
// Positions are 1-based, counted from the first unconsumed byte. Consumed
// bytes are dropped lazily (an offset moves, in an allocation somewhat larger
// than the capacity), so taking parts out does not move the rest of the
// buffer each time; the capacity rules (growth, shrinking, limit) are kept as
// if the bytes had moved.
class CameraInput {
 public:
  static constexpr int32_t kInitialCapacity = 10000;
  static constexpr int32_t kLimit = 10'000'000;
  static constexpr int32_t kShrinkAfterParts = 500;
  // Most memory held beyond the capacity, so consumed bytes at the front need
  // not be reclaimed at every arrival.
  static constexpr int32_t kMaxSlack = 1 << 20;

  // What AppendToInputBuffer did; when several happen, the last counts,
  // except that a clear is never hidden by the growth that follows it.
  enum AppendResult : int16_t { kAppended = 0, kCleared = 1, kGrew = 2, kShrank = 3 };

  enum class PartKind { kFrame, kKeepAlive, kDropped };
  struct Part {
    PartKind kind = PartKind::kDropped;
    uint8_t dataType = 0;  // for kFrame: a FrameDataType
    // For kFrame the data are store[offset, offset + length). The store may
    // be the memory the part was received into, handed over whole.
    std::string store;
    size_t offset = 0;
    size_t length = 0;
    std::string_view data() const { return std::string_view(store).substr(offset, length); }
  };
  enum class PartResult {
    kNeedMore,  // no complete part yet
    kStalled,   // a complete part without a header block: held until a reset
    kPart,      // a part was taken out
  };

  CameraInput();

  int16_t AppendToInputBuffer(std::string_view bytes);
  // The same in two steps, so a reader can put the bytes straight into the
  // buffer: PrepareAppend applies the capacity rules for n more bytes and
  // answers where they go (nullptr when none fit: n is 0 or alone beyond the
  // limit, the bytes are to be dropped); CommitAppend(written, result) then
  // counts the bytes written there (at most n) and answers what was done.
  char* PrepareAppend(int64_t n, int16_t& result);
  int16_t CommitAppend(int64_t written, int16_t result);
  // Most bytes worth reading now. Where the current part announced its
  // Content-Length, reading stops at the end of its closing boundary, so the
  // part is cut with nothing of the next one behind it and its memory can go
  // to the frame without a copy. Never more than the limit: a larger read
  // would be dropped whole, with the good parts behind an oversized one.
  int64_t ReadLimit() const;
  void ResetInputBuffer();
  int32_t FindInInputBuffer(int32_t start, std::string_view text, bool ignoreCase) const;
  void KeepInputTail(int32_t n);
  void DiscardInputBytes(int32_t n);
  void ShrinkInputBuffer();

  // Streaming response header: true once a usable boundary is stored and the
  // header line is dropped from the buffer.
  bool ReadStreamHeader();
  // One-image response (the peer has closed): true with the image bytes when
  // the header's blank line was found; the buffer is then reset.
  bool ReadPollingResponse(std::string& data);
  // Takes the next complete part out of the buffer.
  PartResult NextPart(Part& part);

  // Where frame parts get their storage (none: new storage each time).
  void setStoragePool(std::shared_ptr<FrameStoragePool> pool) { pool_ = std::move(pool); }

  // Content type of a part's header block ("" when none).
  static std::string ParsePartHeaders(std::string_view headerText, std::string_view separator);

  int32_t capacity() const { return capacity_; }
  int32_t used() const { return used_; }
  int32_t partsSinceShrink() const { return partsSinceShrink_; }
  int32_t partStart() const { return partStart_; }
  int32_t partSearchPos() const { return partSearchPos_; }
  std::string_view contents() const { return {store_.data() + head_, static_cast<size_t>(used_)}; }
  const std::string& boundary() const { return boundary_; }
  void setBoundary(std::string boundary) { boundary_ = std::move(boundary); }

 private:
  // Locates the Content-Type line: its start and its separator. Remembers how
  // far the searches got so a header that trickles in is scanned once.
  bool findHeaderLine(int32_t& ctPos, int32_t& lineEnd, std::string_view& separator);
  void reallocate(int32_t newCapacity);
  // Makes room for n more bytes behind the unconsumed ones.
  void ensureRoom(int64_t n);
  // Moves the unconsumed bytes into a new store of the given size.
  void replaceStore(size_t size);
  // The store size for a part like the one just cut, with its headers.
  size_t storeForNextPart() const;
  // Reads the current part's Content-Length, once its header block is in.
  void checkContentLength(int32_t p, int32_t blen);
  // Cuts a frame part's data [dataStart, dataEnd) (0-based) out of the
  // store; rest is the count of bytes from the end of the data on.
  void takeFrameData(Part& part, int32_t dataStart, int32_t dataEnd, int32_t rest);
  void forgetPart();
  char* begin() { return store_.data() + head_; }
  const char* begin() const { return store_.data() + head_; }

  std::string store_;     // capacity_ plus the slack, or a part-sized store
  int32_t capacity_ = 0;  // as the capacity rules count it
  int32_t head_ = 0;      // offset of position 1 inside store_
  int32_t used_ = 0;
  int32_t partsSinceShrink_ = 0;
  int32_t partStart_ = 0;
  int32_t partSearchPos_ = 0;
  bool stalled_ = false;
  int32_t ctSearchFrom_ = 1;  // resume point of the Content-Type search
  int32_t ctPos_ = 0;
  int32_t lfSearchFrom_ = 0;  // resume point of the line-end search
  int32_t expectedEnd_ = 0;   // where the current part's closing boundary should end; 0 unknown
  bool lengthChecked_ = false;
  int32_t lastPartLength_ = 0;
  std::string boundary_;
  std::shared_ptr<FrameStoragePool> pool_;
};

}  // namespace varnel
