/*
 * Builds each change to a source key as one list of registry edits and returns the status of the
 * hive's applyEdits. Save queues the move first, then the record's values, then the filter edits.
 * Nothing has been applied while the list is built, so existing filters are read under the old
 * path although their edits address the new one.
 */
#include "server/windows/SourceKeyWriter.h"

#include <vector>

#include "common/RegUtils.h"
#include "server/process/ServerSettings.h"
#include "server/windows/SourceFilterKeys.h"

namespace varnel {

namespace {

bool plainName(const std::string& name) { return !name.empty() && name.find('\\') == std::string::npos; }

}  // namespace

std::string SourceKeyWriter::keyPath(const std::string& name) { return std::string(kRegistryRoot) + "Src\\" + name; }

int32_t SourceKeyWriter::Save(const std::string& storedName, const SourceRecord& record) {
  if (!plainName(record.Name)) return platform::kErrorBadPathname;
  const std::string key = keyPath(record.Name);
  std::vector<platform::RegEdit> edits;
  // Names differing only in letter case also count as a move.
  const bool moves = plainName(storedName) && storedName != record.Name && m_reg.keyExists(keyPath(storedName));
  if (moves) edits.push_back(platform::RegEdit::moveKeyTree(keyPath(storedName), key));
  for (const auto& [name, value] : SourceRecordValues(record))
    edits.push_back(platform::RegEdit::setString(key, name, value));
  // The filters the key holds (after the move) run the detector and the
  // text filter, not the values above.
  SourceFilterKeys(m_reg, moves ? keyPath(storedName) : key, m_textFilterCount).appendEdits(record, key, edits);
  return m_reg.hive().applyEdits(edits);
}

int32_t SourceKeyWriter::Delete(const std::string& name) {
  if (!plainName(name)) return platform::kErrorBadPathname;
  return m_reg.hive().applyEdits({platform::RegEdit::deleteKeyTree(keyPath(name))});
}

}  // namespace varnel
