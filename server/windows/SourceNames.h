#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "server/sources/SourceConfig.h"

namespace varnel {

class RegUtils;

// The names and ids the source window gives and accepts. The names held are
// those of the records in SourceTable and of the source keys in the
// registry (a key whose source did not load is still held).
class SourceNames {
 public:
  SourceNames(const SourceTable& table, const RegUtils& reg);

  // A typed name (UTF-8, as the window has it) for record index: the name in
  // the code page, or a message saying why it cannot be used.
  struct Check {
    std::string name;
    std::string problem;  // "" when the name can be used
  };
  Check check(std::string_view typed, int32_t index) const;

  // "Source" & n for the first n from 1 that no source holds.
  std::string newName() const;

  // An id that no record and no source key holds: one above the highest,
  // else the lowest free one in 1..30000; -1 when every id is taken.
  int32_t newSrcID() const;

  // The folder a source's recordings go to when none is stored.
  static std::string defaultDataPath(const std::string& programFolder, std::string_view typedName);

  static constexpr size_t kMaxNameLength = kMaxSourceNameLength;
  static constexpr int32_t kMaxSrcID = 30000;

 private:
  bool held(std::string_view name, int32_t exceptIndex) const;

  const SourceTable& m_table;
  const RegUtils& m_reg;
  std::vector<std::string> m_keys;  // subkey names of "Src\"
};

}  // namespace varnel
