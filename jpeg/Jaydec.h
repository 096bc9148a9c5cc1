#pragma once

// Exports of the Jaydec shared library (libJaydec.so): a baseline JPEG
// decoder with one process-wide decoder state. Call initLib once, then per
// image readHeader and one fill call. Not thread-safe.

#include <cstdint>

extern "C" {

// Builds the output tables; answers 0.
std::int32_t initLib();

// Parses the stream up to the first scan. Keeps only the pointer: the data must
// stay in place until the fill call returns. On 0, dims[0] = height and
// dims[1] = width. Other answers: -1, 204 (arithmetic coding) or the code of
// a marker the parser does not handle.
std::int32_t readHeader(const std::uint8_t* data, std::int32_t length, std::int32_t* dims);

// Decodes the image read by readHeader. scale 1 or 8 (low byte); grayOnly
// nonzero (low byte) gives the first component's plane, top row first, padded
// to whole MCUs; otherwise a bottom-up B, G, R bitmap. Answers 0, 223 (data
// ended early, scale 8), -1, -5, -6, -7, -8 or -44.
std::int32_t fillDIBits(std::uint8_t* buffer, std::int32_t size, std::int32_t scale, std::int32_t grayOnly);

// Every component decoded into the one buffer by its own geometry.
std::int32_t fillGrayScaleBuffer(std::uint8_t* buffer, std::int32_t size, std::int32_t scale);

void resetDecoder();

// One 8x8 block: natural-order coefficients and quantisation values; row r
// of the samples at output + r * stride.
void slowIDCT(const std::int32_t* coefficients, std::uint8_t* output, const std::int32_t* quantisation,
              std::int32_t stride);

// The library entry of the platform the callers come from; does nothing (no
// table is built at load time) and answers 1 (true).
std::int32_t DllMain(void* instance, std::uint32_t reason, void* reserved);

// Counts map offsets where the two buffers differ by more than the low byte
// of threshold, stopping once maxCount (-1: mapCount) is reached.
std::int32_t compareDataBuffersByMap(const std::uint8_t* buffer1, const std::uint8_t* buffer2, const std::int32_t* map,
                                     std::int32_t mapCount, std::int32_t threshold, std::int32_t maxCount);
}  // extern "C"

// Exported under its own name for callers that bind it; it has no data and
// its constructor does nothing.
class __attribute__((visibility("default"))) CJaydec {
 public:
  CJaydec();
};
