#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace varnel::platform {

// Process privileges by their well-known names ("SeManageVolumePrivilege").
// The only one the programs use is the manage-volume privilege, which fast
// pre-allocation needs elsewhere; here pre-allocation needs nothing, so
// switching it succeeds without doing anything. Other known names are never
// held by the process; unknown names fail as unknown.
enum class PrivilegeResult {
  Done,         // the privilege now has the requested state
  NotHeld,      // a known privilege the process does not hold
  UnknownName,  // no privilege of that name
};

// Codes callers report for the two failures.
inline constexpr uint32_t kPrivilegeNotHeldCode = 1300;
inline constexpr uint32_t kPrivilegeUnknownNameCode = 1313;

inline constexpr std::string_view kManageVolumePrivilege = "SeManageVolumePrivilege";

// Names compare without regard to case.
PrivilegeResult setProcessPrivilege(std::string_view name, bool enable);

// True when the named privilege is now enabled.
bool enablePrivilege(const std::string& name);

}  // namespace varnel::platform
