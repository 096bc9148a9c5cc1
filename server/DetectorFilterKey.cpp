/*
 * Carries motion-detector settings between a source's registry filter keys and the fields of a
 * SourceRecord. The constructor finds the detector once and keeps its name; show reads that key's
 * settings into the record, and appendEdits turns a record into registry edits, which it only
 * collects for the caller.
 */
#include "server/DetectorFilterKey.h"

#include <string_view>
#include <utility>

#include "common/RegUtils.h"
#include "common/StringHelpers.h"
#include "filters/VarnelFrameFilterFactory.h"

namespace varnel {

namespace {

// The record's detector value beside the filter setting it becomes (the
// loader's conversion of the older values writes the same pairs).
constexpr std::pair<const char*, const char*> kSettings[] = {
    {"MDCompression", "Compression"}, {"MDLeft", "Left"},   {"MDTop", "Top"},         {"MDWidth", "Width"},
    {"MDHeight", "Height"},           {"MDNoise", "Noise"}, {"MDTrigger", "Trigger"}, {"MDType", "Type"},
    {"MDFullArea", "FullArea"},
};

}  // namespace

DetectorFilterKey::DetectorFilterKey(const RegUtils& reg, const std::string& keyPath)
    : m_reg(reg), m_filtersKey(keyPath + "\\Filters\\") {
  m_hasFilters = reg.keyExists(m_filtersKey);
  if (!m_hasFilters) return;
  reg.RegEnumerateKey(m_filtersKey, m_filterNames);
  if (!m_filterNames.empty()) m_filterNames.erase(m_filterNames.begin());  // position 0 holds nothing
  for (const std::string& name : m_filterNames) {
    const std::string type = reg.Registry_Get(m_filtersKey + name + "\\", "Type", "");
    // The fallback of -1 lets a key without a usable type be passed over instead of ending the
    // search.
    if (StrToLongInRange(type, 0, 1000000, -1) == kFilterTypeMotionDetector) {
      m_detector = name;
      break;
    }
  }
}

void DetectorFilterKey::show(SourceRecord& r) const {
  if (!m_hasFilters) return;
  r.DoMD = !m_detector.empty();
  if (m_detector.empty()) return;
  const std::string settings = m_filtersKey + m_detector + "\\Settings\\";
  // A missing value takes def, while fallback goes with the range check. The bounds passed below
  // lie within 0 to 100, so the cast to uint8_t loses nothing.
  const auto num = [&](const char* name, const char* def, int32_t lo, int32_t hi, int32_t fallback) {
    return static_cast<uint8_t>(StrToLongInRange(m_reg.Registry_Get(settings, name, def), lo, hi, fallback));
  };
  r.MDCompression = num("Compression", "4", 1, 8, 4);
  // The range 1 to 8 still admits 3, 5, 6 and 7; a stored 6, for example, is shown as 4.
  if (r.MDCompression != 1 && r.MDCompression != 2 && r.MDCompression != 4 && r.MDCompression != 8) r.MDCompression = 4;
  r.MDLeft = num("Left", "0", 0, 100, 0);
  r.MDTop = num("Top", "0", 0, 100, 0);
  r.MDWidth = num("Width", "100", 0, 100, 100);
  r.MDHeight = num("Height", "100", 0, 100, 100);
  r.MDNoise = num("Noise", "5", 0, 100, 5);
  r.MDTrigger = num("Trigger", "1", 0, 100, 1);
  r.MDType = num("Type", "1", 0, 1, 1);
  // Any text other than exactly "0" counts as on.
  r.MDFullArea = m_reg.Registry_Get(settings, "FullArea", "1") != "0";
}

void DetectorFilterKey::appendEdits(const SourceRecord& r, const std::string& keyPath,
                                    std::vector<platform::RegEdit>& edits) const {
  if (!m_hasFilters) return;
  // The filter names come from the key read by the constructor, but the edits go under the path
  // passed here, which may be a different one.
  const std::string filtersKey = keyPath + "\\Filters\\";
  if (!r.DoMD) {
    if (!m_detector.empty()) edits.push_back(platform::RegEdit::deleteKeyTree(filtersKey + m_detector));
    return;
  }
  std::string name = m_detector;
  if (name.empty()) {
    // The lowest free number (digits have no letter case): a detector
    // added back goes before the filters the conversion numbered after it.
    for (int n = 1; name.empty(); ++n) {
      const std::string candidate = std::to_string(n);
      bool taken = false;
      // With existing keys 1, 2 and 4 the search ends at 3. Names are compared as text, so a key
      // called "02" does not block 2.
      for (const std::string& existing : m_filterNames) taken = taken || existing == candidate;
      if (!taken) name = candidate;
    }
    const std::string filterKey = filtersKey + name;
    edits.push_back(platform::RegEdit::setString(filterKey, "Name", "Default Motion Detector"));
    edits.push_back(platform::RegEdit::setString(filterKey, "Type", std::to_string(kFilterTypeMotionDetector)));
    edits.push_back(platform::RegEdit::setString(filterKey, "IPCScriptId", ""));
    edits.push_back(platform::RegEdit::setString(filterKey, "IPCScriptPortId", ""));
  }
  const std::string settingsKey = filtersKey + name + "\\Settings";
  const auto values = SourceRecordValues(r);
  // Matches by name: the record value MDLeft is written as Left, and record values without a pair
  // here are left out.
  for (const auto& [from, to] : kSettings) {
    for (const auto& [valueName, text] : values) {
      if (std::string_view(valueName) == from) edits.push_back(platform::RegEdit::setString(settingsKey, to, text));
    }
  }
}

}  // namespace varnel
