#pragma once

// The tool's settings in the registry hive: one key, read by the service as
// "Software\Brenvik\Varnel2\" (key names compare without case).

namespace varnel::corpsetup {

inline constexpr const char* kToolRegistryKey = "SOFTWARE\\Brenvik\\Varnel2\\";

// The transfer dialog's last server.
inline constexpr const char* kCorpConfAddressValue = "CorpConfAddress";
inline constexpr const char* kCorpConfPortValue = "CorpConfPort";

// The password that new users get (kept as its hash in the model).
inline constexpr const char* kNewUserPasswordValue = "NewUserPassword";
inline constexpr const char* kNewUserPasswordDefault = "tivesk";

}  // namespace varnel::corpsetup
