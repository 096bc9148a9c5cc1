#pragma once

#include <cstdint>
#include <string>

#include "filters/CashRegisterText.h"

namespace varnel::vff {

// Number of cash-register text filters (ids 1 to this).
inline constexpr int16_t kTextFilterCount = cashreg::kFilterTransactionLog;

// The display name of text filter id (1 to 6), else the empty text.
std::string getTextFilterName(int16_t id);

}  // namespace varnel::vff
