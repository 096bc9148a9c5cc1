#pragma once

// Reading and writing the system's configuration: string values in the
// registry hive, below "Software\Brenvik\Varnel2\". Numbers are kept as
// decimal text and converted by the callers (StrToLongInRange). No member
// fails loudly: reads fall back to the default, writes answer the error
// code, enumerations answer what they have.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/StringValue.h"
#include "components/bvcontainers/BvIndexedList.h"
#include "platform/RegistryHive.h"

namespace varnel {

class RegUtils {
 public:
  // The root of every key name the members take without a root handle.
  static platform::RegKey HKeyLocalMachine() { return platform::RegKey::root(); }

  RegUtils();  // the hive at platform::RegistryHive::defaultPath()
  explicit RegUtils(std::filesystem::path hive);

  // values becomes a new list with one StringValue per string value of the
  // key, in creation order (other types are left out). False when the key
  // does not open, or the list refuses an item.
  bool RegEnumerateStringValues(std::string_view section, std::shared_ptr<BvIndexedList<StringValue>>& values) const;

  bool keyExists(std::string_view strKey) const;

  // keys[0] is always ""; the subkey names follow at 1..n. Stops at the
  // first name that does not fit 254 characters.
  void RegEnumerateKey(std::string_view section, std::vector<std::string>& keys) const;

  // The value's text up to its first zero byte; DefaultValue when the key or
  // the value is missing, unreadable or zero bytes long.
  std::string Registry_Get(std::string_view Key, std::string_view Name, std::string_view DefaultValue) const;

  // Writes a string value, creating the key; 0 or the error code.
  int32_t Registry_Set(std::string_view Key, std::string_view Name, std::string_view value);

  int32_t PutRegString(const platform::RegKey& hKey, std::string_view SubKey, std::string_view Name,
                       std::string_view value);

  // Status as decimal text ("0" for success); ResultValue as Registry_Get;
  // ResultDataType is the value's type whenever the value was found.
  std::string GetRegString(const platform::RegKey& hKey, std::string_view SubKey, std::string_view Name,
                           std::string_view DefaultValue, std::string& ResultValue, uint32_t& ResultDataType) const;

  const platform::RegistryHive& hive() const { return hive_; }
  // For changes made of several edits in one step (RegistryHive::applyEdits).
  platform::RegistryHive& hive() { return hive_; }

 private:
  platform::RegistryHive hive_;
};

}  // namespace varnel
