/*
 * Stateless front for the cash-register text filters: the transaction log number has a function of
 * its own, while the other numbers, unknown ones included, go with their number to the register
 * text function.
 */
#include "filters/VarnelTextFilter.h"

#include "filters/CashRegisterText.h"
#include "filters/TransactionLog.h"
#include "filters/VFFTextFilterStatic.h"

namespace varnel::vff {

int16_t VarnelTextFilter::FilterCount() const { return kTextFilterCount; }

std::string VarnelTextFilter::FilterText(int16_t FilterID, std::string_view Text) const {
  return FilterID == cashreg::kFilterTransactionLog ? cashreg::filterTransactionLog(Text)
                                                    : cashreg::filterRegisterText(FilterID, Text);
}

std::string VarnelTextFilter::getFilterName(int16_t FilterID) const { return getTextFilterName(FilterID); }

}  // namespace varnel::vff
