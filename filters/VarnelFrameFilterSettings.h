#pragma once

#include <string>
#include <utility>
#include <vector>

namespace varnel {

class StringValueContainer;

// The settings of one filter as name and value pairs. Names are kept in lower
// case and match without regard to case; values are kept exactly as given.
class VarnelFrameFilterSettings {
 public:
  // Adds or overwrites every item of the container; settings already present
  // and not named by it stay.
  void initFromContainer(StringValueContainer& stringValContainer);
  void setSettingValue(const std::string& aName, const std::string& aValue);
  // True and the stored value when the name is present; false and defaultVal
  // otherwise.
  bool getSettingValue(const std::string& aName, const std::string& defaultVal, std::string& resultValue) const;

  std::size_t count() const { return m_settings.size(); }

 private:
  int findSettingIndex(const std::string& aName) const;

  // (lower-case name, value), in the order the names were first stored.
  std::vector<std::pair<std::string, std::string>> m_settings;
};

}  // namespace varnel
