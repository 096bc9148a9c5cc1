/*
 * Offers the text filters by number: a fixed table gives count and names, and FilterText sends 6
 * to the transaction log cleaner and every other number to the register filters.
 */
#include "textfilter/VarnelTextFilter.h"

#include <array>

#include "filters/CashRegisterText.h"
#include "textfilter/TransactionLogLines.h"

namespace varnel {
namespace {

constexpr std::array<std::string_view, 6> kNames = {
    "None", "Pomelvo Kassa TP", "Velta Kassa TP", "Velta Kassa KE", "Brodna Kassa TP (LAT)", "LUMVEX",
};

}  // namespace

int16_t VarnelTextFilter::FilterCount() const { return static_cast<int16_t>(kNames.size()); }

std::string VarnelTextFilter::GetFilterName(int16_t FilterID) const {
  // Ids count from 1, the table from 0: 6 reads kNames[5], while 0 and 7 return before an index is
  // formed.
  if (FilterID < 1 || FilterID > FilterCount()) return {};
  return std::string(kNames[static_cast<std::size_t>(FilterID - 1)]);
}

std::string VarnelTextFilter::FilterText(int16_t FilterID, std::string_view Text) const {
  return FilterID == 6 ? textfilter::filterTransactionLogLines(Text) : cashreg::filterRegisterText(FilterID, Text);
}

}  // namespace varnel
