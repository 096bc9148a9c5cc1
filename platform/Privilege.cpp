/*
 * Answers privilege requests from a fixed table of names without asking the system: the
 * manage-volume name succeeds, other listed names are reported as not held, and the rest as
 * unknown.
 */
#include "platform/Privilege.h"

#include <algorithm>
#include <array>

namespace varnel::platform {
namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  // Folds only A to Z, whatever the locale: 'S' (83) becomes 83 - 65 + 97 = 115, 's'. Other bytes
  // compare as they are.
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  // The length test comes first because std::equal reads as many characters from b as a has.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

// The privilege names a system of this kind knows.
constexpr std::array<std::string_view, 36> kKnownPrivileges = {
    "SeAssignPrimaryTokenPrivilege",
    "SeAuditPrivilege",
    "SeBackupPrivilege",
    "SeChangeNotifyPrivilege",
    "SeCreateGlobalPrivilege",
    "SeCreatePagefilePrivilege",
    "SeCreatePermanentPrivilege",
    "SeCreateSymbolicLinkPrivilege",
    "SeCreateTokenPrivilege",
    "SeDebugPrivilege",
    "SeDelegateSessionUserImpersonatePrivilege",
    "SeEnableDelegationPrivilege",
    "SeImpersonatePrivilege",
    "SeIncreaseBasePriorityPrivilege",
    "SeIncreaseQuotaPrivilege",
    "SeIncreaseWorkingSetPrivilege",
    "SeLoadDriverPrivilege",
    "SeLockMemoryPrivilege",
    "SeMachineAccountPrivilege",
    "SeManageVolumePrivilege",
    "SeProfileSingleProcessPrivilege",
    "SeRelabelPrivilege",
    "SeRemoteShutdownPrivilege",
    "SeRestorePrivilege",
    "SeSecurityPrivilege",
    "SeShutdownPrivilege",
    "SeSyncAgentPrivilege",
    "SeSystemEnvironmentPrivilege",
    "SeSystemProfilePrivilege",
    "SeSystemtimePrivilege",
    "SeTakeOwnershipPrivilege",
    "SeTcbPrivilege",
    "SeTimeZonePrivilege",
    "SeTrustedCredManAccessPrivilege",
    "SeUndockPrivilege",
    "SeUnsolicitedInputPrivilege",
};

}  // namespace

// The requested state is ignored, so switching off gives the same answer as switching on.
PrivilegeResult setProcessPrivilege(std::string_view name, bool /*enable*/) {
  // Must come before the table search: the table lists this name too and would make it NotHeld.
  if (equalsIgnoringCase(name, kManageVolumePrivilege)) return PrivilegeResult::Done;
  const bool known = std::any_of(kKnownPrivileges.begin(), kKnownPrivileges.end(),
                                 [&](std::string_view k) { return equalsIgnoringCase(name, k); });
  return known ? PrivilegeResult::NotHeld : PrivilegeResult::UnknownName;
}

// Both failures become false; callers that must tell them apart use setProcessPrivilege.
bool enablePrivilege(const std::string& name) { return setProcessPrivilege(name, true) == PrivilegeResult::Done; }

}  // namespace varnel::platform
