#pragma once

#include <string>
#include <string_view>

namespace varnel::cashreg {

// Rewrites a transaction log (one event per line: three stamp fields, then
// the event) as receipt lines 38 characters wide.
std::string filterTransactionLog(std::string_view text);

}  // namespace varnel::cashreg
