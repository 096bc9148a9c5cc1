#pragma once

// What the header parser leaves for the decoding: frame and scan headers,
// quantisation and Huffman tables.

#include <array>
#include <cstdint>

#include "jpeg/HuffmanTable.h"

namespace varnel::jaydec {

// Images above this many pixels are refused: it bounds the planes and the
// decoding time of a hostile header.
constexpr std::int64_t kMaxPixels = std::int64_t{1} << 26;

struct FrameComponent {
  std::uint8_t id = 0;
  std::uint8_t h = 0;
  std::uint8_t v = 0;
  std::uint8_t tq = 0;
  std::int32_t planeWidth = 0;  // samples padded to whole MCUs
  std::int32_t planeHeight = 0;
};

struct FrameHeader {
  std::uint8_t precision = 0;
  std::int32_t height = 0;
  std::int32_t width = 0;
  std::uint8_t count = 0;
  std::array<FrameComponent, 3> components{};
  int hmax = 0;
  int vmax = 0;
  int mcusPerRow = 0;
  int mcuRows = 0;
};

struct ScanComponent {
  std::uint8_t dcTable = 0;
  std::uint8_t acTable = 0;
  std::uint8_t h = 0;
  std::uint8_t v = 0;
  std::uint8_t tq = 0;
  std::int32_t planeWidth = 0;
  std::int32_t planeHeight = 0;
  int verticalRatio = 0;
};

// A scan together with the frame geometry it was read against, so that the
// decoding never mixes geometry from two different headers.
struct ScanHeader {
  std::uint8_t count = 0;
  std::array<ScanComponent, 3> components{};
  int blocksPerMcu = 0;
  std::uint8_t spectralStart = 0;
  std::uint8_t spectralEnd = 0;
  std::uint8_t approximation = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  int hmax = 0;
  int vmax = 0;
  int mcusPerRow = 0;
  int mcuRows = 0;
};

struct CodingTables {
  std::array<std::array<std::int32_t, 64>, 4> quant{};  // natural order
  std::array<HuffmanTable, 2> dc{HuffmanTable(false), HuffmanTable(false)};
  std::array<HuffmanTable, 2> ac{HuffmanTable(true), HuffmanTable(true)};
};

}  // namespace varnel::jaydec
