#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varnel {

class RegUtils;

// The in-memory copy of one source's registry key, the model of the source
// window. The recording itself does not use it.
struct SourceRecord {
  std::string Schedule;
  int16_t SrcID = 0;
  int32_t Port = 0;
  int32_t ViewInterval = 0;
  int32_t SaveInterval = 0;
  int16_t FileLimitValue = 0;
  int16_t PreAllocationBlock = 0;
  uint8_t MDLeft = 0;
  uint8_t MDTop = 0;
  uint8_t MDWidth = 0;
  uint8_t MDHeight = 0;
  uint8_t MDTrigger = 0;
  uint8_t MDNoise = 0;
  uint8_t MDCompression = 0;
  std::string Name;
  std::string Address;
  std::string Url;
  bool Streaming = false;
  std::string DBPath;
  bool DoSave = false;
  uint8_t FileLimitType = 0;
  bool DoMD = false;
  uint8_t MDType = 0;
  bool MDFullArea = false;
  int16_t TextFilterID = 0;

  friend bool operator==(const SourceRecord&, const SourceRecord&) = default;
};

// The values SaveSourceConfig writes for a record, as (name, text) in the
// order it writes them.
std::vector<std::pair<const char*, std::string>> SourceRecordValues(const SourceRecord& r);

inline constexpr size_t kMaxSourceNameLength = 254;

// Why a source name (code-page bytes) cannot name a source and its default
// recording folder: empty, a byte without a character in the code page, more
// than kMaxSourceNameLength bytes, only dots, "\", "/", ":" or a control
// character. "" when it can.
std::string SourceNameProblem(std::string_view name);

// Entry 0 is never used; entries 1..n are the sources in the order the
// loader found their keys.
class SourceTable {
 public:
  SourceTable() : m_records(1) {}

  // Entries 0..n, every field empty.
  void reset(int32_t n) { m_records.assign(static_cast<size_t>(n) + 1, SourceRecord{}); }
  int32_t upperBound() const { return static_cast<int32_t>(m_records.size()) - 1; }
  SourceRecord& operator[](int32_t index) { return m_records.at(static_cast<size_t>(index)); }
  const SourceRecord& operator[](int32_t index) const { return m_records.at(static_cast<size_t>(index)); }
  void append(SourceRecord record) { m_records.push_back(std::move(record)); }
  void remove(int32_t index) { m_records.erase(m_records.begin() + index); }

  // Fills entry index from the key "Src\" & keyName under the product key.
  // textFilterCount bounds TextFilterID.
  void LoadSourceConfig(const RegUtils& reg, int32_t index, const std::string& keyName, int16_t textFilterCount);
  // Writes entry index under "Src\" & its Name. False when any value could
  // not be written (the others are written), so the caller can report it.
  bool SaveSourceConfig(RegUtils& reg, int32_t index) const;

 private:
  std::vector<SourceRecord> m_records;
};

}  // namespace varnel
