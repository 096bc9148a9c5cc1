#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <utility>

namespace varnel {

// A filter key that stands for a source key's older values: the loader's
// conversion makes it from those values, and the source window edits it
// once the source has filter keys.
struct DefaultFilterKey {
  // The source key's value beside the filter setting (under "Settings\")
  // that holds it.
  using SettingName = std::pair<const char*, const char*>;

  const char* name;
  int32_t type;
  std::span<const SettingName> settings;

  // The values of a new key of this filter, beside its settings: Name,
  // Type, and an empty script and script port.
  std::array<std::pair<const char*, std::string>, 4> keyValues() const;
};

// "DoMD" and the "MD" values.
extern const DefaultFilterKey kDefaultMotionDetector;
// "TextFilterID"; id 1 is the text filter "None", which needs no key.
extern const DefaultFilterKey kDefaultTextFilter;

}  // namespace varnel
