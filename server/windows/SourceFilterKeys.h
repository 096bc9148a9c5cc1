#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/RegistryHive.h"
#include "server/sources/SourceConfig.h"

namespace varnel {

class RegUtils;

// The filter keys of a source that stand for the record's detector and text
// filter: the first key under its "Filters\" whose Type is the motion
// detector, and the first whose Type is the text filter. Once a source has
// filter keys, its engine runs what they hold and no longer reads the
// record's old values, so the source window shows and edits these keys.
class SourceFilterKeys {
 public:
  // Reads the filter keys of the source key keyPath ("Src\" & name under
  // the product key, without a trailing "\"). textFilterCount bounds the
  // text filter ids, as it does the record's.
  SourceFilterKeys(const RegUtils& reg, const std::string& keyPath, int16_t textFilterCount);

  // Whether the source has a "Filters\" key at all.
  bool hasFilters() const { return m_hasFilters; }

  // With filter keys: the record's detector fields and TextFilterID become
  // the keys' (DoMD whether a detector exists; text filter 1, "None", when
  // there is no text filter key), read with the loader's ranges.
  void show(SourceRecord& r) const;

  // With filter keys, the edits that make the source's filters under
  // keyPath follow the record: a ticked detector updates (or adds) the
  // detector's settings, an unticked one removes its key; a text filter
  // other than "None" updates (or adds) the text filter key, "None" removes
  // it. A key that already shows what the record holds is left as it is
  // when that is "None". Other filters stay as they are. Without filter
  // keys nothing: the loader makes them from the record's values.
  void appendEdits(const SourceRecord& r, const std::string& keyPath, std::vector<platform::RegEdit>& edits) const;

 private:
  // The subkey name of the first filter of the type; "" when none.
  std::string firstOfType(int32_t type) const;
  std::string readSetting(const std::string& filter, const char* name, const char* def) const;
  // The text filter id the key holds, as the window shows it.
  int16_t textFilterId() const;

  const RegUtils& m_reg;
  std::string m_filtersKey;
  int16_t m_textFilterCount;
  bool m_hasFilters = false;
  std::vector<std::string> m_filterNames;
  std::string m_detector;
  std::string m_textFilter;
};

}  // namespace varnel
