/*
 * Keeps settings as a list of name and value pairs and finds them by a linear search. Names are
 * put into lower case both when stored and when looked up, which makes them case-insensitive;
 * values stay as given.
 */
#include "filters/VarnelFrameFilterSettings.h"

#include "components/bvcontainers/StringValueContainer.h"
#include "platform/CodePage1257.h"

namespace varnel {
namespace {

std::string lowerName(const std::string& name) { return platform::CodePage1257::toLower(name); }

}  // namespace

int VarnelFrameFilterSettings::findSettingIndex(const std::string& aName) const {
  const std::string key = lowerName(aName);
  for (std::size_t i = 0; i < m_settings.size(); ++i) {
    if (m_settings[i].first == key) return static_cast<int>(i);
  }
  return -1;
}

// Adds to the settings already held and skips null items. On a repeated name the last value wins:
// "Noise" 5 and then "NOISE" 7 leave one entry, "noise" with 7.
void VarnelFrameFilterSettings::initFromContainer(StringValueContainer& stringValContainer) {
  if (!stringValContainer.moveFirst()) return;
  do {
    if (const auto item = stringValContainer.current()) setSettingValue(item->name(), item->value());
  } while (stringValContainer.moveNext());
}

void VarnelFrameFilterSettings::setSettingValue(const std::string& aName, const std::string& aValue) {
  const int index = findSettingIndex(aName);
  if (index < 0) {
    m_settings.emplace_back(lowerName(aName), aValue);
  } else {
    m_settings[static_cast<std::size_t>(index)].second = aValue;
  }
}

// The default is used only for an absent name; a setting stored with an empty value gives that
// empty value and true.
bool VarnelFrameFilterSettings::getSettingValue(const std::string& aName, const std::string& defaultVal,
                                                std::string& resultValue) const {
  const int index = findSettingIndex(aName);
  if (index < 0) {
    resultValue = defaultVal;
    return false;
  }
  resultValue = m_settings[static_cast<std::size_t>(index)].second;
  return true;
}

}  // namespace varnel
