/*
 * Reads, writes and lists string values and subkeys through one RegistryHive member. Registry_Get
 * and Registry_Set are short forms that start at the root key and rely on GetRegString and
 * PutRegString. Writing adds a zero byte to the text and reading removes it, so the two sides must
 * agree on that. Each call opens its own key, and no key is kept between calls.
 */
#include "common/RegUtils.h"

namespace varnel {
namespace {

using namespace varnel::platform;

// Longest names the enumerations hand on, in characters with the
// terminator: a value name of 32000, a key name of 255. A longer value name
// ends the value list, a longer key name the key list.
constexpr std::size_t kValueNameBuffer = 32000;
constexpr std::size_t kKeyNameBuffer = 255;

}  // namespace

RegUtils::RegUtils() = default;

RegUtils::RegUtils(std::filesystem::path hive) : hive_(std::move(hive)) {}

bool RegUtils::RegEnumerateStringValues(std::string_view section,
                                        std::shared_ptr<BvIndexedList<StringValue>>& values) const {
  // The caller's list is replaced before the key is opened, so a failed open leaves an empty list,
  // not the old one.
  values = std::make_shared<BvIndexedList<StringValue>>();
  values->clear();
  RegKey key;
  if (hive_.openKey(HKeyLocalMachine(), section, key) != kErrorSuccess) return false;
  RegValue value;
  for (uint32_t index = 0; hive_.enumValue(key, index, value) == kErrorSuccess; ++index) {
    // The name's size excludes the terminator, so 31999 characters is the longest name accepted.
    if (value.name.size() >= kValueNameBuffer) break;
    // The index counts values of every type, so a skipped one still uses up its number.
    if (value.type != kRegSz) continue;
    // Drops exactly one byte, taken as the terminator. Zero bytes further inside stay, unlike in
    // GetRegString, which cuts at the first one.
    std::string text = value.data.size() <= 1 ? std::string() : value.data.substr(0, value.data.size() - 1);
    auto item = std::make_shared<StringValue>();
    item->init(value.name, std::move(text));
    if (!values->add(std::move(item))) return false;
  }
  return true;
}

bool RegUtils::keyExists(std::string_view strKey) const {
  RegKey key;
  // Any failure to open counts as absence, whatever the error code.
  return hive_.openKey(HKeyLocalMachine(), strKey, key) == kErrorSuccess;
}

void RegUtils::RegEnumerateKey(std::string_view section, std::vector<std::string>& keys) const {
  keys.assign(1, std::string());
  RegKey key;
  if (hive_.openKey(HKeyLocalMachine(), section, key) != kErrorSuccess) return;
  std::string name;
  for (uint32_t index = 0; hive_.enumKey(key, index, name) == kErrorSuccess; ++index) {
    if (name.size() >= kKeyNameBuffer) return;
    keys.push_back(name);
  }
}

std::string RegUtils::Registry_Get(std::string_view Key, std::string_view Name, std::string_view DefaultValue) const {
  std::string result;
  uint32_t type = 0;
  // The status is ignored because result already holds the default on every failure path.
  GetRegString(HKeyLocalMachine(), Key, Name, DefaultValue, result, type);
  return result;
}

int32_t RegUtils::Registry_Set(std::string_view Key, std::string_view Name, std::string_view value) {
  return PutRegString(HKeyLocalMachine(), Key, Name, value);
}

int32_t RegUtils::PutRegString(const RegKey& hKey, std::string_view SubKey, std::string_view Name,
                               std::string_view value) {
  RegKey key;
  if (const int32_t status = hive_.createKey(hKey, SubKey, key); status != kErrorSuccess) return status;
  std::string data(value);
  // The terminator also makes an empty text one byte long. GetRegString then reads it back as ""
  // and not as the default, which it keeps for values of zero bytes.
  data += '\0';
  const int32_t status = hive_.setValue(key, Name, kRegSz, data);
  // Flushed only after a successful write, and a failed flush is reported as the failure of the
  // whole call.
  return status == kErrorSuccess ? hive_.flush(hKey) : status;
}

std::string RegUtils::GetRegString(const RegKey& hKey, std::string_view SubKey, std::string_view Name,
                                   std::string_view DefaultValue, std::string& ResultValue,
                                   uint32_t& ResultDataType) const {
  // Set first, so that the early returns below leave the default in place.
  ResultValue.assign(DefaultValue);
  RegKey key;
  if (const int32_t status = hive_.openKey(hKey, SubKey, key); status != kErrorSuccess) return std::to_string(status);
  uint32_t size = 0;
  if (const int32_t status = hive_.queryValueInfo(key, Name, ResultDataType, size);
      status != kErrorSuccess && status != kErrorMoreData) {
    return std::to_string(status);
  }
  if (size == 0) return "0";
  std::string data;
  if (const int32_t status = hive_.queryValue(key, Name, size, ResultDataType, data, size); status != kErrorSuccess) {
    // Restores the default in case the failed read comes after any change to the result.
    ResultValue.assign(DefaultValue);
    return std::to_string(status);
  }
  // Without a zero byte, find gives npos and the whole data is taken.
  ResultValue = data.substr(0, data.find('\0'));
  return "0";
}

}  // namespace varnel
