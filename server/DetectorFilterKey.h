#pragma once

#include <string>
#include <vector>

#include "platform/RegistryHive.h"
#include "server/SourceConfig.h"

namespace varnel {

class RegUtils;

// The motion-detector filter key of a source: the first key under its
// "Filters\" whose Type is the motion detector. Once a source has filter
// keys, its engine runs what they hold and no longer reads the record's
// old detector values, so the source window shows and edits this key.
class DetectorFilterKey {
 public:
  // Reads the filter keys of the source key keyPath ("Src\" & name under
  // the product key, without a trailing "\").
  DetectorFilterKey(const RegUtils& reg, const std::string& keyPath);

  // Whether the source has a "Filters\" key at all.
  bool hasFilters() const { return m_hasFilters; }
  // The detector's subkey name; "" when the source has none.
  const std::string& detectorName() const { return m_detector; }

  // With filter keys: the record's detector fields become the key's (DoMD
  // whether a detector exists), read with the loader's ranges.
  void show(SourceRecord& r) const;

  // With filter keys, the edits that make the source's filters under
  // keyPath follow the record: a ticked detector updates (or adds) the
  // detector's settings, an unticked one removes its key. Other filters
  // stay as they are. Without filter keys nothing: the loader makes them
  // from the record's values.
  void appendEdits(const SourceRecord& r, const std::string& keyPath, std::vector<platform::RegEdit>& edits) const;

 private:
  const RegUtils& m_reg;
  std::string m_filtersKey;
  bool m_hasFilters = false;
  std::vector<std::string> m_filterNames;
  std::string m_detector;
};

}  // namespace varnel
