/*
 * Walks the marker segments of a JPEG stream, collects tables and geometry, then hands the
 * entropy-coded data to a scan decoder. readHeader dispatches each segment to a parser that
 * advances position_ past it. The scan header ends the walk: it merges the frame's geometry into
 * scan_ and leaves position_ on the first coded byte, where decodeScan starts reading. state_
 * links the two halves: a successful readHeader sets it and a fill call clears it before checking
 * its arguments, so one header serves one fill attempt.
 */
#include "jpeg/JaydecDecoder.h"

#include <algorithm>
#include <memory>
#include <new>

#include "jpeg/BitReader.h"
#include "jpeg/ColourConverter.h"
#include "jpeg/Idct.h"
#include "jpeg/ScanDecoder.h"

namespace varnel::jaydec {

namespace {

// The caller must have checked that two bytes are readable. The result is 0 to 65535.
inline std::int32_t be16(const std::uint8_t* p) { return (p[0] << 8) | p[1]; }

}  // namespace

// Also drops a header already read, so a fill call needs a new readHeader afterwards.
void JaydecDecoder::initLib() {
  output_.build();
  state_ = DecoderState::NoImage;
}

// Quantisation and Huffman tables, the frame, the scan and state_ keep their values; a table stays
// in force until a later segment replaces it.
void JaydecDecoder::resetDecoder() {
  position_ = 0;
  restartInterval_ = 0;
  error_ = 0;
}

// Peeks without advancing. Segment lengths count their own two bytes, so a parser that adds the
// length to position_ lands on the next marker. The -1 cannot be confused with a real value.
std::int32_t JaydecDecoder::readUShort() const {
  if (remaining() < 2) return -1;
  return be16(data_ + position_);
}

std::int32_t JaydecDecoder::readHeader(const std::uint8_t* data, std::int32_t length, std::int32_t* dims) {
  resetDecoder();
  // A null pointer becomes an empty stream, which the length test below refuses before any byte is
  // read.
  if (data == nullptr || length < 0) length = 0;
  data_ = data;
  length_ = length;
  if (length_ < 2 || data_[0] != 0xFF || data_[1] != 0xD8) return kFail;
  position_ = 2;
  while (remaining() >= 2) {
    if (data_[position_] != 0xFF) return kFail;
    const std::uint8_t code = data_[position_ + 1];
    // Now at the length field, where every segment parser expects to start.
    position_ += 2;
    std::int32_t r = kOk;
    switch (code) {
      case 0xC4:
        r = processDHT();
        break;
      case 0xCC:
        return kArithmetic;
      case 0xDA:
        r = processSOS();
        if (r != kOk) return r;
        if (dims != nullptr) {
          dims[0] = scan_.height;
          dims[1] = scan_.width;
        }
        state_ = DecoderState::HeaderRead;
        return kOk;
      case 0xDB:
        r = processDQT();
        break;
      case 0xDD: {
        if (remaining() < 2 || readUShort() != 4) return kFail;
        position_ += 2;
        restartInterval_ = readUShort();  // -1 (no restarts) when cut short
        // With one byte left, adding 2 would pass the end; the clamp keeps remaining() from going
        // negative.
        position_ = std::min(position_ + 2, length_);
        break;
      }
      // These frame markers share one parser, and which of them occurred is not recorded.
      case 0xC0:
      case 0xC1:
      case 0xC2:
      case 0xC3:
      case 0xC5:
      case 0xC6:
      case 0xC7:
      case 0xC8:
      case 0xC9:
      case 0xCA:
      case 0xCB:
      case 0xCD:
      case 0xCE:
      case 0xCF:
        r = processSOF();
        break;
      case 0xFE:
        r = skipSegment();
        break;
      default:
        if (code >= 0xE0 && code <= 0xEF) {
          r = skipSegment();
          break;
        }
        // The marker code itself is the answer: an end-of-image marker (0xD9) here gives 217, and
        // a 0xFF fill byte gives 255.
        return code;
    }
    if (r != kOk) return r;
  }
  return kFail;
}

std::int32_t JaydecDecoder::skipSegment() {
  if (remaining() < 2) return kFail;
  const std::int32_t len = readUShort();
  if (len > remaining()) return kFail;
  position_ += len;
  return kOk;
}

std::int32_t JaydecDecoder::processSOF() {
  if (remaining() < 2) return kFail;
  // At least 8 bytes are needed before p[5], the component count, may be read.
  const std::int32_t lf = readUShort();
  // A frame header running past the data is refused like the other segments.
  if (lf <= 7 || lf > remaining()) return kFail;
  const std::uint8_t* p = data_ + position_ + 2;
  FrameHeader f;
  f.precision = p[0];
  if (f.precision != 8) return kFail;
  f.height = be16(p + 1);
  f.width = be16(p + 3);
  if (f.height == 0 || f.width == 0) return kFail;
  f.count = p[5];
  // The length is 8 + 3 per component, so three components give exactly 17; this also covers the
  // reads in the loop below.
  if (f.count != 3 || lf != 17) return kFail;
  // Widened first, because 65535 * 65535 does not fit 32 bits.
  if (std::int64_t{f.width} * f.height > kMaxPixels) return kFail;
  for (std::size_t i = 0; i < 3; ++i) {
    const std::uint8_t* c = p + 6 + 3 * i;
    FrameComponent& fc = f.components[i];
    fc.id = c[0];
    fc.h = static_cast<std::uint8_t>(c[1] >> 4);
    fc.v = static_cast<std::uint8_t>(c[1] & 15);
    fc.tq = c[2];
    if (fc.h < 1 || fc.h > 4 || fc.v < 1 || fc.v > 4 || fc.tq > 3) return kFail;
    f.hmax = std::max<int>(f.hmax, fc.h);
    f.vmax = std::max<int>(f.vmax, fc.v);
  }
  // Rounds up to whole MCUs. Width 100 with hmax 2 gives (100 + 15) / 16 = 7 MCUs, so a component
  // with h = 2 has a plane 112 wide and one with h = 1 a plane 56 wide.
  f.mcusPerRow = (f.width + 8 * f.hmax - 1) / (8 * f.hmax);
  f.mcuRows = (f.height + 8 * f.vmax - 1) / (8 * f.vmax);
  for (FrameComponent& fc : f.components) {
    fc.planeWidth = 8 * fc.h * f.mcusPerRow;
    fc.planeHeight = 8 * fc.v * f.mcuRows;
  }
  // Committed whole: a frame header refused half way leaves the previous one.
  frame_ = f;
  frameRead_ = true;
  position_ += lf;
  return kOk;
}

// A segment may hold several tables of 65 bytes, one selector byte and 64 values: length 132
// leaves 130, two tables. Those stored before a bad one stay replaced.
std::int32_t JaydecDecoder::processDQT() {
  if (remaining() < 2) return kFail;
  const std::int32_t len = readUShort();
  if (len > remaining() || len < 2) return kFail;
  std::int32_t n = len - 2;
  const std::uint8_t* p = data_ + position_ + 2;
  while (n != 0) {
    if (n <= 64) return kFail;
    const int pq = p[0] >> 4;
    const int tq = p[0] & 15;
    if (pq != 0 || tq > 3) return kFail;
    auto& table = tables_.quant[static_cast<std::size_t>(tq)];
    // The stream lists values in zigzag order; they are stored in natural order, as the inverse
    // DCT takes them.
    for (std::size_t i = 0; i < 64; ++i) table[kNaturalOrder[i]] = p[1 + i];
    p += 65;
    n -= 65;
  }
  position_ += len;
  return kOk;
}

std::int32_t JaydecDecoder::processDHT() {
  if (remaining() < 2) return kFail;
  const std::int32_t len = readUShort();
  // The minimum of 19 is the length field plus one selector and 16 counts, so the first pass of
  // the loop can read its 17 bytes.
  if (len <= 18 || len > remaining()) return kFail;
  const std::uint8_t* seg = data_ + position_;
  std::int32_t o = 2;
  for (;;) {
    const int tc = seg[o] >> 4;
    const int th = seg[o] & 15;
    if (tc > 1 || th > 1) return kFail;
    std::array<std::uint8_t, 17> counts{};
    int sum = 0;
    for (std::size_t l = 1; l <= 16; ++l) {
      counts[l] = seg[o + static_cast<std::int32_t>(l)];
      sum += counts[l];
    }
    // The first test bounds the values array, the second the segment. With o = 2 and 12 symbols
    // the table ends at 31, so len must be at least 31.
    if (sum > 256 || o + 17 + sum > len) return kFail;
    std::array<std::uint8_t, 256> values{};
    std::copy(seg + o + 17, seg + o + 17 + sum, values.begin());
    HuffmanTable& table = (tc == 0 ? tables_.dc : tables_.ac)[static_cast<std::size_t>(th)];
    if (table.generate(counts, values, tc == 1) != 0) return kFail;
    o += 17 + sum;
    if (o == len) break;
    // Restores the loop's precondition: 17 readable bytes at o.
    if (len - o < 17) return kFail;
  }
  position_ += len;
  return kOk;
}

std::int32_t JaydecDecoder::processSOS() {
  if (remaining() < 2) return kFail;
  const std::int32_t ls = readUShort();
  if (ls <= 5 || ls > remaining()) return kFail;
  const std::uint8_t* p = data_ + position_ + 2;
  const int ns = p[0];
  // Three components make the length 12, which puts p[9], the last byte read below, just inside
  // the segment.
  if (ls != 2 * ns + 6 || ns != 3) return kFail;
  if (!frameRead_) return kFail;
  ScanHeader s;
  s.count = static_cast<std::uint8_t>(ns);
  for (std::size_t i = 0; i < 3; ++i) {
    const std::uint8_t selector = p[1 + 2 * i];
    const std::uint8_t tables = p[2 + 2 * i];
    // Components are matched by id and kept in scan order, so index 0 is the first one the scan
    // names, not necessarily the frame's first.
    const auto fc = std::find_if(frame_.components.begin(), frame_.components.end(),
                                 [&](const FrameComponent& c) { return c.id == selector; });
    if (fc == frame_.components.end()) return kFail;
    ScanComponent& sc = s.components[i];
    sc.dcTable = static_cast<std::uint8_t>(tables >> 4);
    sc.acTable = static_cast<std::uint8_t>(tables & 15);
    // Only tables 0 and 1 exist in each class.
    if (sc.dcTable > 1 || sc.acTable > 1) return kFail;
    sc.h = fc->h;
    sc.v = fc->v;
    sc.tq = fc->tq;
    sc.planeWidth = fc->planeWidth;
    sc.planeHeight = fc->planeHeight;
    sc.verticalRatio = frame_.vmax / fc->v;
    // With sampling 2x2, 1x1 and 1x1 this adds up to 4 + 1 + 1 = 6 blocks.
    s.blocksPerMcu += sc.h * sc.v;
  }
  s.spectralStart = p[7];
  s.spectralEnd = p[8];
  s.approximation = p[9];
  s.width = frame_.width;
  s.height = frame_.height;
  s.hmax = frame_.hmax;
  s.vmax = frame_.vmax;
  s.mcusPerRow = frame_.mcusPerRow;
  s.mcuRows = frame_.mcuRows;
  scan_ = s;
  position_ += ls;
  return kOk;
}

std::int32_t JaydecDecoder::fillDIBits(std::uint8_t* buffer, std::int32_t size, std::int32_t scale,
                                       std::int32_t grayOnly) {
  if (state_ != DecoderState::HeaderRead) {
    state_ = DecoderState::NoImage;
    return kNoHeader;
  }
  // Cleared before the arguments are checked, so even a wrong size means calling readHeader again.
  state_ = DecoderState::NoImage;
  scale &= 0xFF;
  if (scale != 1 && scale != 8) return kBadScale;
  const bool gray = (grayOnly & 0xFF) != 0;
  // Remembered beyond this call: fillGrayScaleBuffer reads it when setting up its targets.
  grayOnly_ = gray;
  const ScanComponent& first = scan_.components[0];
  const std::int64_t planeArea = std::int64_t{first.planeWidth} * first.planeHeight;
  const std::int64_t colourBytes = std::int64_t{scan_.width} * scan_.height * 3;
  // A null buffer counts as size -1, which matches none of the positive sizes below.
  const std::int64_t given = buffer == nullptr ? -1 : size;
  if (scale == 1) {
    if (given != (gray ? planeArea : colourBytes)) return kFail;
  } else if (gray) {
    // Multiplying instead of dividing the area keeps a remainder from being rounded away. A 104x96
    // colour image needs 29952 / 64 = 468 bytes; at 100x100 the quotient is not whole, so no size
    // is accepted.
    if (given * 64 != planeArea) return kGraySize8;
  } else if (given * 64 != colourBytes) {
    return kColourSize8;
  }
  return gray ? decodeGray(buffer, scale) : decodeColour(buffer, size, scale);
}

std::int32_t JaydecDecoder::decodeGray(std::uint8_t* buffer, int scale) {
  std::array<ComponentTarget, 3> targets{};
  const std::int32_t pw = scan_.components[0].planeWidth;
  // Only the first component is shown; the others are decoded and dropped.
  targets[0] = ComponentTarget{buffer, scale == 1 ? pw : pw / 8, true};
  return decodeScan(targets, scale);
}

// The position and error are copied back from the reader whether or not the scan succeeded.
std::int32_t JaydecDecoder::decodeScan(const std::array<ComponentTarget, 3>& targets, int scale) {
  BitReader reader(data_, static_cast<std::size_t>(length_), static_cast<std::size_t>(position_));
  ScanDecoder decoder(scan_, tables_, restartInterval_, output_);
  const int r = scale == 1 ? decoder.decodeFull(reader, targets) : decoder.decodeDcOnly(reader, targets);
  position_ = static_cast<std::int32_t>(reader.position());
  error_ = reader.error();
  return r;
}

std::int32_t JaydecDecoder::decodeColour(std::uint8_t* buffer, std::int64_t size, int scale) {
  std::array<std::unique_ptr<std::uint8_t[]>, 3> planes;
  std::array<ComponentTarget, 3> targets{};
  std::array<PlaneView, 3> views{};
  try {
    for (std::size_t i = 0; i < 3; ++i) {
      const ScanComponent& sc = scan_.components[i];
      const std::int32_t w = sc.planeWidth / scale;
      const std::int32_t h = sc.planeHeight / scale;
      // The samples start out indeterminate, so the planes may be converted only after decodeScan
      // has answered 0. The unique_ptrs release them on every return path.
      planes[i] = std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(std::int64_t{w} * h));
      targets[i] = ComponentTarget{planes[i].get(), w, true};
      views[i] = PlaneView{planes[i].get(), w, sc.h, sc.v};
    }
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  }
  const int r = decodeScan(targets, scale);
  if (r != 0) return r;
  // Passes the visible size, not the padded one: at scale 8, width 100 gives 12 columns from a
  // plane that may be 14 wide.
  ColourConverter(output_).convert(views, scan_.hmax, scan_.vmax, scan_.width / scale, scan_.height / scale, buffer,
                                   size);
  return kOk;
}

std::int32_t JaydecDecoder::fillGrayScaleBuffer(std::uint8_t* buffer, std::int32_t size, std::int32_t scale) {
  if (state_ != DecoderState::HeaderRead) {
    state_ = DecoderState::NoImage;
    return kFail;
  }
  state_ = DecoderState::NoImage;
  scale &= 0xFF;
  if ((scale != 1 && scale != 8) || buffer == nullptr) return kFail;
  std::array<ComponentTarget, 3> targets{};
  for (std::size_t i = 0; i < 3; ++i) {
    const ScanComponent& sc = scan_.components[i];
    const std::int64_t area = std::int64_t{sc.planeWidth} * sc.planeHeight / (scale * scale);
    // The size must equal the first component's plane exactly; the others need only fit in it.
    if (i == 0 && area != size) return kFail;
    // Every component writes into the one buffer; one whose plane would not
    // fit it is refused rather than written past the end.
    if (area > size) return kFail;
    // All targets start at the same address. The flag is true for the first component, and for the
    // others only if the last fillDIBits with a valid scale asked for colour.
    targets[i] = ComponentTarget{buffer, sc.planeWidth / scale, !grayOnly_ || i == 0};
  }
  return decodeScan(targets, scale);
}

// Independent of any image being read, but needs the table from initLib. Takes the scalar routine
// directly, whatever the CPU offers.
void JaydecDecoder::slowIDCT(const std::int32_t* coef, std::uint8_t* out, const std::int32_t* quant,
                             std::int32_t stride) const {
  idctScalar(coef, quant, out, stride, output_.signedByte.data());
}

}  // namespace varnel::jaydec
