#pragma once

#include <cstdint>
#include <string>

#include "server/sources/SourceConfig.h"

namespace varnel {

class RegUtils;

// The source window's writes to the source keys, each one change of the
// hive: it holds all of a change or none of it.
class SourceKeyWriter {
 public:
  // textFilterCount: the number of text filters the server knows.
  SourceKeyWriter(RegUtils& reg, int16_t textFilterCount) : m_reg(reg), m_textFilterCount(textFilterCount) {}

  // The key of a source: "Src\" & name under the product key.
  static std::string keyPath(const std::string& name);

  // Writes the record under its Name. When the key of storedName exists and
  // is not already the record's key (letter case counts), it first moves
  // there with every value and subkey (recording file, camera login, script
  // port, filters). 0 or the hive's error code.
  int32_t Save(const std::string& storedName, const SourceRecord& record);

  // The key of name with everything below it. A name that is empty or holds
  // a "\" deletes nothing (it would name the Src key or another key).
  int32_t Delete(const std::string& name);

 private:
  RegUtils& m_reg;
  int16_t m_textFilterCount;
};

}  // namespace varnel
