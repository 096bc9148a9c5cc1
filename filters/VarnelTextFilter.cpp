#include "filters/VarnelTextFilter.h"

#include "filters/CashRegisterText.h"
#include "filters/TransactionLog.h"
#include "filters/VFFTextFilterStatic.h"

namespace varnel::vff {

int16_t VarnelTextFilter::FilterCount() const { return kTextFilterCount; }

std::string VarnelTextFilter::FilterText(int16_t FilterID, std::string_view Text) const {
  switch (FilterID) {
    case 2:
      return cashreg::filterPrinterTextEst(Text);
    case 3:
      return cashreg::filterPrinterTextEstMarked(Text);
    case 4:
      return cashreg::filterTerminalTextEst(Text);
    case 5:
      return cashreg::filterPrinterTextLat(Text);
    case 6:
      return cashreg::filterTransactionLog(Text);
    default:
      return std::string(Text);
  }
}

std::string VarnelTextFilter::getFilterName(int16_t FilterID) const {
  return getTextFilterName(FilterID);
}

}  // namespace varnel::vff
