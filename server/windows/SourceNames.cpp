/*
 * Decides which source names and ids are free, comparing the records in the table with the subkeys
 * of the registry's source root. The key names are read once, in the constructor, while the table
 * is read on each call, so an object should live for one operation only. Both check and newName
 * rely on held, which ignores letter case.
 */
#include "server/windows/SourceNames.h"

#include <algorithm>
#include <set>

#include "common/RegUtils.h"
#include "common/RemoveChars.h"
#include "common/StringHelpers.h"
#include "platform/CodePage1257.h"
#include "server/process/ServerSettings.h"

namespace varnel {

namespace {

using platform::CodePage1257;

std::string srcRoot() { return std::string(kRegistryRoot) + "Src\\"; }

}  // namespace

SourceNames::SourceNames(const SourceTable& table, const RegUtils& reg) : m_table(table), m_reg(reg) {
  m_reg.RegEnumerateKey(srcRoot(), m_keys);
  m_keys.erase(m_keys.begin());
}

bool SourceNames::held(std::string_view name, int32_t exceptIndex) const {
  for (int32_t j = 1; j <= m_table.upperBound(); ++j) {
    if (j != exceptIndex && CodePage1257::equalIgnoringCase(m_table[j].Name, name)) return true;
  }
  // The record's own key is not another source's.
  const std::string own = exceptIndex >= 1 && exceptIndex <= m_table.upperBound() ? m_table[exceptIndex].Name : "";
  // Skipping the record's own key lets a source keep its name or change only its letter case.
  return std::any_of(m_keys.begin(), m_keys.end(), [&](const std::string& key) {
    return CodePage1257::equalIgnoringCase(key, name) && !(!own.empty() && CodePage1257::equalIgnoringCase(key, own));
  });
}

SourceNames::Check SourceNames::check(std::string_view typed, int32_t index) const {
  Check c;
  c.name = CodePage1257::fromUtf8(typed);
  // A typed character the code page lacks became '?' above: seen only here.
  if (!c.name.empty() && CodePage1257::toUtf8(c.name) != typed)
    c.problem = "A source name can only hold characters of the Windows-1257 code page.";
  else
    c.problem = SourceNameProblem(c.name);
  if (c.problem.empty() && held(c.name, index))
    c.problem = "Another source is already named " + std::string(typed) + ".";
  return c;
}

std::string SourceNames::newName() const {
  for (int32_t n = 1;; ++n) {
    std::string name = "Source" + std::to_string(n);
    // Index 0 exempts no record, since records count from 1.
    if (!held(name, 0)) return name;
  }
}

int32_t SourceNames::newSrcID() const {
  std::set<int32_t> taken;
  for (int32_t j = 1; j <= m_table.upperBound(); ++j) taken.insert(m_table[j].SrcID);
  // Read as the loader reads them: what it would give each source.
  for (const auto& key : m_keys)
    taken.insert(StrToLongInRange(m_reg.Registry_Get(srcRoot() + key + "\\", "SrcID", "0"), 0, kMaxSrcID, 0));
  // The set is sorted, so its last element is the highest id. With 0, 4 and 7 taken the result is
  // 8; with 2 and 30000 taken, 30001 is out of range and the search below returns 1.
  const int32_t above = taken.empty() ? 1 : *taken.rbegin() + 1;
  if (above >= 1 && above <= kMaxSrcID) return above;
  for (int32_t id = 1; id <= kMaxSrcID; ++id)
    if (!taken.count(id)) return id;
  return -1;
}

std::string SourceNames::defaultDataPath(const std::string& programFolder, std::string_view typedName) {
  return programFolder + "/Data/" + RemoveChars(typedName, "./\\:?*") + "/";
}

}  // namespace varnel
