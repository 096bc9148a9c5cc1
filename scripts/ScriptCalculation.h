#pragma once

#include <cstdint>
#include <string_view>

namespace varnel::scrivane {

// The long calculation of an assignment: value receives the result of
// a <op> b. Returns 0, or 6 for a division by zero, 7 for an unknown operator,
// 8 when the result does not fit in 32 bits. Never has undefined behaviour.
int32_t calculateLong(int32_t op, int32_t a, int32_t b, int32_t& value);

// Three-way comparison of two texts by character code, one character per byte
// in the ANSI code page: 1 when a is greater, 0 when equal, -1 when smaller; a
// proper prefix is smaller.
int32_t compareScriptText(std::string_view a, std::string_view b);

// Whether a three-way result r satisfies a comparison operator 1..6.
bool comparisonHolds(int32_t op, int32_t r);

} // namespace varnel::scrivane
