/*
 * Offers the rounding and URL functions under plain C names, so that callers can look them up by
 * name at run time; each export only passes its arguments on.
 */
#include "utilex/Utilex32.h"

#include "utilex/Rounding.h"
#include "utilex/UrlEncoding.h"

// Keeps the symbol visible to dlsym even when the library is built with hidden visibility as the
// default.
#define UTILEX_EXPORT __attribute__((visibility("default")))

extern "C" {

UTILEX_EXPORT std::int32_t DllEntryPoint(void*, std::uint32_t, void*) { return 1; }

UTILEX_EXPORT std::int32_t URLEnc_Decode(const char* source, char* destination) {
  return varnel::utilex::urlDecode(source, destination);
}

UTILEX_EXPORT std::int32_t URLEnc_Encode(const char* source, char* destination, std::int32_t length) {
  return varnel::utilex::urlEncode(source, varnel::utilex::kEscapeControls | varnel::utilex::kEscapeUnsafe, destination,
                                   length);
}

UTILEX_EXPORT std::int32_t URLEnc_EncodeEx(const char* source, std::int32_t flags, char* destination,
                                           std::int32_t length) {
  return varnel::utilex::urlEncode(source, flags, destination, length);
}

UTILEX_EXPORT double Round(double x, double step) { return varnel::utilex::roundToStep(x, step); }

UTILEX_EXPORT double Round2(double x, double step) { return varnel::utilex::roundToStepByText(x, step); }

// The result goes through the pointer; with a null one nothing is computed or written.
UTILEX_EXPORT void Round3(double x, double step, double* result) {
  if (result != nullptr) *result = varnel::utilex::roundToStep(x, step);
}

}  // extern "C"
