#include "utilex/Rounding.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

namespace varnel::utilex {

namespace {

// floor(v + 0.5) as a whole number; kept as a double when it does not fit
// 32 bits, where the integer conversion would be undefined.
double wholeNumber(double v) {
  const double w = std::floor(v + 0.5);
  if (w >= std::numeric_limits<std::int32_t>::min() && w <= std::numeric_limits<std::int32_t>::max())
    return static_cast<double>(static_cast<std::int32_t>(w));
  return w;
}

}  // namespace

double roundToStep(double x, double step) {
  if (step == 0 || !std::isfinite(step)) return x;
  if (std::trunc(step) != 0) {
    const double n = wholeNumber(step);
    return std::floor(x / n + 0.5) * step;
  }
  const double m = wholeNumber(1 / step);
  return std::floor(x * m + 0.5) * step;
}

double roundToStepByText(double x, double step) {
  if (step == 0) return x;
  const double q = x / step;
  if (!std::isfinite(q)) return x;
  // The six-decimal text of "%-#f" in the C locale, made without the
  // process locale: a locale with a decimal comma must not change the
  // result. Large enough for any finite double in fixed notation.
  char text[400];
  const std::to_chars_result written = std::to_chars(text, text + sizeof text, q, std::chars_format::fixed, 6);
  if (written.ec != std::errc()) return x;
  const char* end = written.ptr;
  const char* point = std::find(static_cast<const char*>(text), end, '.');
  if (point == end) return x;
  // The whole part of q, as the text up to the point reads back.
  double v = 0;
  std::from_chars(text, point, v);
  const char first = point + 1 < end ? point[1] : '0';
  const bool allNines = std::all_of(std::min(point + 2, end), end, [](char c) { return c == '9'; });
  if ((first >= '5' && first <= '9') || (first == '4' && allNines)) v = q >= 0 ? v + 1 : v - 1;
  return v * step;
}

}  // namespace varnel::utilex
