/*
 * Maps the detector and text filter fields of a source record to the filter subkeys of that
 * source, in both directions. The constructor takes one snapshot of the subkey names and picks the
 * first key of each of the two types. From it, show copies stored settings into a record, while
 * appendEdits only queues registry edits and leaves applying them to the caller. The snapshot is
 * not refreshed, so an object built before its edits are applied no longer describes the registry
 * afterwards.
 */
#include "server/windows/SourceFilterKeys.h"

#include <algorithm>
#include <string_view>

#include "common/RegUtils.h"
#include "common/StringHelpers.h"
#include "filters/VarnelFrameFilterFactory.h"
#include "server/sources/DefaultFilterKey.h"

namespace varnel {

SourceFilterKeys::SourceFilterKeys(const RegUtils& reg, const std::string& keyPath, int16_t textFilterCount)
    : m_reg(reg), m_filtersKey(keyPath + "\\Filters\\"), m_textFilterCount(textFilterCount) {
  m_hasFilters = reg.keyExists(m_filtersKey);
  if (!m_hasFilters) return;
  reg.RegEnumerateKey(m_filtersKey, m_filterNames);
  if (!m_filterNames.empty()) m_filterNames.erase(m_filterNames.begin());  // position 0 holds nothing
  m_detector = firstOfType(kFilterTypeMotionDetector);
  m_textFilter = firstOfType(kFilterTypeTextFilter);
}

std::string SourceFilterKeys::firstOfType(int32_t type) const {
  for (const std::string& name : m_filterNames) {
    if (StrToLongInRange(m_reg.Registry_Get(m_filtersKey + name + "\\", "Type", ""), 0, 1000000, -1) == type)
      return name;
  }
  return {};
}

std::string SourceFilterKeys::readSetting(const std::string& filter, const char* name, const char* def) const {
  return m_reg.Registry_Get(m_filtersKey + filter + "\\Settings\\", name, def);
}

int16_t SourceFilterKeys::textFilterId() const {
  if (m_textFilter.empty()) return 1;
  // With 3 text filters known, a stored "7" lies outside 1..3 and reads as 1, the same id as
  // having no key.
  return static_cast<int16_t>(StrToLongInRange(readSetting(m_textFilter, "FilterId", "1"), 1, m_textFilterCount, 1));
}

void SourceFilterKeys::show(SourceRecord& r) const {
  if (!m_hasFilters) return;
  r.TextFilterID = textFilterId();
  r.DoMD = !m_detector.empty();
  // Without a detector key the MD fields keep whatever the record already held.
  if (m_detector.empty()) return;
  const auto num = [&](const char* name, const char* def, int32_t lo, int32_t hi, int32_t fallback) {
    return static_cast<uint8_t>(StrToLongInRange(readSetting(m_detector, name, def), lo, hi, fallback));
  };
  r.MDCompression = num("Compression", "4", 1, 8, 4);
  // The range alone still admits 3, 5, 6 and 7: a stored "6" passes 1..8 and becomes 4 here.
  if (r.MDCompression != 1 && r.MDCompression != 2 && r.MDCompression != 4 && r.MDCompression != 8) r.MDCompression = 4;
  r.MDLeft = num("Left", "0", 0, 100, 0);
  r.MDTop = num("Top", "0", 0, 100, 0);
  r.MDWidth = num("Width", "100", 0, 100, 100);
  r.MDHeight = num("Height", "100", 0, 100, 100);
  r.MDNoise = num("Noise", "5", 0, 100, 5);
  r.MDTrigger = num("Trigger", "1", 0, 100, 1);
  r.MDType = num("Type", "1", 0, 1, 1);
  r.MDFullArea = readSetting(m_detector, "FullArea", "1") != "0";
}

// The edits land under keyPath, which differs from the key the constructor read when the same
// batch also moves the source.
void SourceFilterKeys::appendEdits(const SourceRecord& r, const std::string& keyPath,
                                   std::vector<platform::RegEdit>& edits) const {
  if (!m_hasFilters) return;
  const std::string filtersKey = keyPath + "\\Filters\\";
  const auto values = SourceRecordValues(r);
  // The names of the keys, and of those this change adds.
  std::vector<std::string> taken = m_filterNames;
  const auto follow = [&](const DefaultFilterKey& filter, const std::string& existing, bool wanted) {
    if (!wanted) {
      if (!existing.empty()) edits.push_back(platform::RegEdit::deleteKeyTree(filtersKey + existing));
      return;
    }
    std::string name = existing;
    if (name.empty()) {
      // The lowest free number (digits have no letter case): a filter added
      // back goes before the filters the conversion numbered after it.
      for (int n = 1; name.empty(); ++n) {
        // With keys "1" and "3" present, the new key is named "2".
        const std::string candidate = std::to_string(n);
        if (std::find(taken.begin(), taken.end(), candidate) == taken.end()) name = candidate;
      }
      // The new key exists only as a queued edit, so its number is reserved for the next follow
      // call: adding both filters to an empty list gives "1" and "2", not "1" twice.
      taken.push_back(name);
      for (const auto& [valueName, text] : filter.keyValues())
        edits.push_back(platform::RegEdit::setString(filtersKey + name, valueName, text));
    }
    const std::string settingsKey = filtersKey + name + "\\Settings";
    // Each pair names a record value and the setting it is stored as. A pair without a matching
    // record value queues nothing.
    for (const auto& [from, to] : filter.settings) {
      for (const auto& [valueName, text] : values) {
        if (std::string_view(valueName) == from) edits.push_back(platform::RegEdit::setString(settingsKey, to, text));
      }
    }
  };
  follow(kDefaultMotionDetector, m_detector, r.DoMD);
  // A key that shows as "None" (id 1, or one outside the list) stays as it
  // is until another text filter is chosen.
  const bool textFilter = r.TextFilterID > 1 && r.TextFilterID <= m_textFilterCount;
  if (textFilter || textFilterId() != 1) follow(kDefaultTextFilter, m_textFilter, textFilter);
}

}  // namespace varnel
