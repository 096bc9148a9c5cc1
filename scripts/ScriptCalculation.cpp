/*
 * Does the arithmetic and comparisons of scripts on 32-bit longs and byte texts. Both kinds of
 * comparison first yield a three-way result of 1, 0 or -1, which comparisonHolds() then judges for
 * an operator. calculateLong() reports failure through its return code and leaves value unwritten
 * in that case.
 */
#include "scripts/ScriptCalculation.h"

#include "platform/CodePage1257.h"
#include "scripts/IPCScriptTypes.h"

#include <limits>

namespace varnel::scrivane {

namespace {

int32_t threeWay(int64_t a, int64_t b)
{
    return a > b ? 1 : (a < b ? -1 : 0);
}

} // namespace

bool comparisonHolds(int32_t op, int32_t r)
{
    switch (op) {
        case opEquals:
            return r == 0;
        case opNotEquals:
            return r != 0;
        case opLarger:
            // Tests for exactly 1, so r must be a normalised result: a raw difference such as 5
            // would fail opLarger.
            return r == 1;
        case opLess:
            return r == -1;
        case opLargerOrEquals:
            return r != -1;
        case opLessOrEquals:
            return r != 1;
        default:
            return false;
    }
}

int32_t calculateLong(int32_t op, int32_t a, int32_t b, int32_t& value)
{
    // Widened to 64 bits, no operation below can overflow before the range check.
    const int64_t wa = a;
    const int64_t wb = b;
    int64_t result = 0;
    switch (op) {
        case opEquals:
        case opNotEquals:
        case opLarger:
        case opLess:
        case opLargerOrEquals:
        case opLessOrEquals:
            // True is stored as -1 and false as 0: for 3 < 5, threeWay() gives -1, opLess holds,
            // and value becomes -1.
            value = comparisonHolds(op, threeWay(wa, wb)) ? -1 : 0;
            return kIPCScriptOk;
        case opAdd:
            result = wa + wb;
            break;
        case opSubtract:
            result = wa - wb;
            break;
        case opMultiply:
            result = wa * wb;
            break;
        case opDivide:
            if (wb == 0) {
                return kIPCScriptCodeDivisionByZero;
            }
            result = wa / wb; // truncates toward zero
            break;
        default:
            return kIPCScriptCodeUnknownOperator;
    }
    // Division can leave the range too: -2147483648 / -1 gives 2147483648, one above the maximum,
    // and ends here.
    if (result < std::numeric_limits<int32_t>::min() || result > std::numeric_limits<int32_t>::max()) {
        return kIPCScriptCodeValueFailed;
    }
    value = static_cast<int32_t>(result);
    return kIPCScriptOk;
}

int32_t compareScriptText(std::string_view a, std::string_view b)
{
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (a[i] == b[i]) {
            continue;
        }
        // By the character each byte stands for; bytes the code page leaves
        // undefined share one character and keep their byte order among themselves.
        const char32_t ca = platform::CodePage1257::toUnicode(a[i]);
        const char32_t cb = platform::CodePage1257::toUnicode(b[i]);
        if (ca != cb) {
            return ca > cb ? 1 : -1;
        }
        return static_cast<unsigned char>(a[i]) > static_cast<unsigned char>(b[i]) ? 1 : -1;
    }
    // All shared bytes match, so length decides: "ab" against "abc" gives -1.
    return threeWay(static_cast<int64_t>(a.size()), static_cast<int64_t>(b.size()));
}

} // namespace varnel::scrivane
