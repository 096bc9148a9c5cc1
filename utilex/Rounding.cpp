#include "utilex/Rounding.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
  // Large enough for any finite double in fixed notation.
  char text[400];
  std::snprintf(text, sizeof text, "%-#f", q);
  char* point = std::strchr(text, '.');
  if (point == nullptr) return x;
  const char first = point[1];
  const char* rest = first != 0 ? point + 2 : point + 1;
  *point = 0;
  double v = std::strtod(text, nullptr);
  bool allNines = true;
  for (const char* p = rest; *p != 0; ++p)
    if (*p != '9') allNines = false;
  if ((first >= '5' && first <= '9') || (first == '4' && allNines)) v = q >= 0 ? v + 1 : v - 1;
  return v * step;
}

}  // namespace varnel::utilex
