/*
 * Passes the request to the platform layer and turns its result into a bool and an error text,
 * which is cleared first so that no old message survives.
 */
#include "common/ProcessPrivilege.h"

#include "platform/Privilege.h"

namespace varnel {

bool SetProcessPrivilege(std::string_view privilegeName, bool enable, std::string& errorText) {
  errorText.clear();
  switch (platform::setProcessPrivilege(privilegeName, enable)) {
    case platform::PrivilegeResult::Done:
      return true;
    case platform::PrivilegeResult::NotHeld:
      errorText = "The token does not have the specified privilege. ";
      return false;
    case platform::PrivilegeResult::UnknownName:
      errorText = "LookupPrivilegeValue error: " + std::to_string(platform::kPrivilegeUnknownNameCode);
      return false;
  }
  // Reached only for a result outside the three cases, which counts as failure.
  return false;
}

}  // namespace varnel
