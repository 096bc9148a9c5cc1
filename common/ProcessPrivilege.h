#pragma once

// Switching a named privilege of the own process on or off, with the error
// texts the service logs when that fails.

#include <string>
#include <string_view>

namespace varnel {

// True when the privilege now has the requested state; otherwise false and
// errorText says why ("LookupPrivilegeValue error: 1313" for a name nobody
// knows, "The token does not have the specified privilege. " for one the
// process does not hold). errorText is empty on success.
bool SetProcessPrivilege(std::string_view privilegeName, bool enable, std::string& errorText);

}  // namespace varnel
