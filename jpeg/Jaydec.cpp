/*
 * Exposes one process-wide JPEG decoder through plain C entry points, each a thin forward that
 * adds no checks of its own. A header read through one call stays in that shared object until a
 * fill call uses it up, so callers in one process see each other's images. The buffer comparison
 * is the exception and touches no decoder state.
 */
#include "jpeg/Jaydec.h"

#include "components/quorvel/Quorvel.h"
#include "jpeg/JaydecDecoder.h"

#define JAYDEC_EXPORT __attribute__((visibility("default")))

namespace {

// The library's one decoder state, shared by every caller in the process.
varnel::jaydec::JaydecDecoder& decoder() {
  // Built on the first call, not at load time, so no entry point depends on static initialisation
  // order.
  static varnel::jaydec::JaydecDecoder instance;
  return instance;
}

}  // namespace

extern "C" {

JAYDEC_EXPORT std::int32_t initLib() {
  decoder().initLib();
  return 0;
}

JAYDEC_EXPORT std::int32_t readHeader(const std::uint8_t* data, std::int32_t length, std::int32_t* dims) {
  return decoder().readHeader(data, length, dims);
}

JAYDEC_EXPORT std::int32_t fillDIBits(std::uint8_t* buffer, std::int32_t size, std::int32_t scale,
                                      std::int32_t grayOnly) {
  return decoder().fillDIBits(buffer, size, scale, grayOnly);
}

JAYDEC_EXPORT std::int32_t fillGrayScaleBuffer(std::uint8_t* buffer, std::int32_t size, std::int32_t scale) {
  return decoder().fillGrayScaleBuffer(buffer, size, scale);
}

JAYDEC_EXPORT void resetDecoder() { decoder().resetDecoder(); }

// Needs initLib first, since the samples go through a table built there.
JAYDEC_EXPORT void slowIDCT(const std::int32_t* coefficients, std::uint8_t* output, const std::int32_t* quantisation,
                            std::int32_t stride) {
  decoder().slowIDCT(coefficients, output, quantisation, stride);
}

JAYDEC_EXPORT std::int32_t compareDataBuffersByMap(const std::uint8_t* buffer1, const std::uint8_t* buffer2,
                                                   const std::int32_t* map, std::int32_t mapCount,
                                                   std::int32_t threshold, std::int32_t maxCount) {
  // The varnel:: qualifier matters: without it the name would resolve to this export and recurse.
  return varnel::compareDataBuffersByMap(buffer1, buffer2, map, mapCount, threshold, maxCount);
}

JAYDEC_EXPORT std::int32_t DllMain(void*, std::uint32_t, void*) { return 1; }

}  // extern "C"

CJaydec::CJaydec() = default;
