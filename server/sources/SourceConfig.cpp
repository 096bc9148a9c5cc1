/*
 * Moves one source's settings between the registry and a SourceRecord, and judges whether a name
 * can serve as a source name. Loading gives each value a default and a range, so a damaged entry
 * still yields a usable record. Saving walks the list from SourceRecordValues, which turns the
 * fields back into the text that loading reads. The source's name is not among those values: it is
 * the registry key itself.
 */
#include "server/sources/SourceConfig.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "common/RegUtils.h"
#include "common/StringHelpers.h"
#include "platform/CodePage1257.h"
#include "server/process/ServerSettings.h"

namespace varnel {

namespace {

std::string sourceKey(const std::string& name) { return std::string(kRegistryRoot) + "Src\\" + name + "\\"; }

const char* flag(bool value) { return value ? "1" : "0"; }

}  // namespace

// The entry must already exist, as operator[] throws for an index beyond the table. Every field is
// overwritten, so nothing of an earlier record remains.
void SourceTable::LoadSourceConfig(const RegUtils& reg, int32_t index, const std::string& keyName,
                                   int16_t textFilterCount) {
  SourceRecord& r = (*this)[index];
  const std::string key = sourceKey(keyName);
  const auto get = [&](std::string_view name, std::string_view def) { return reg.Registry_Get(key, name, def); };
  // def is the text used when the value is missing, fallback the number used when the text is
  // refused. The ranges also keep the narrowing casts below lossless, for example 30000 for an
  // int16_t or 100 for a uint8_t.
  const auto num = [&](std::string_view name, std::string_view def, int32_t lo, int32_t hi, int32_t fallback) {
    return StrToLongInRange(get(name, def), lo, hi, fallback);
  };
  r.Url = get("Url", "");
  // Streaming is on only for exactly "1", while DoSave, DoMD and MDFullArea are on for anything
  // but "0". A stored "yes" thus turns DoSave on but Streaming off.
  r.Streaming = get("Streaming", "1") == "1";
  r.DBPath = get("DBPath", "");
  r.SaveInterval = num("SaveInterval", "500", 10, 60000, 500);
  r.ViewInterval = num("ViewInterval", "500", 10, 60000, 500);
  r.PreAllocationBlock = static_cast<int16_t>(num("PreAllocationBlock", "1", 0, 999, 1));
  // The two defaults differ: a missing value becomes 10, a refused one such as 5000 becomes 600.
  r.FileLimitValue = static_cast<int16_t>(num("FileLimitValue", "10", 1, 1999, 600));
  r.FileLimitType = static_cast<uint8_t>(num("FileLimitType", "0", 0, 1, 0));
  r.DoSave = get("DoSave", "0") != "0";
  r.SrcID = static_cast<int16_t>(num("SrcID", "0", 0, 30000, 0));
  r.MDLeft = static_cast<uint8_t>(num("MDLeft", "0", 0, 100, 0));
  r.MDTop = static_cast<uint8_t>(num("MDTop", "0", 0, 100, 0));
  r.MDWidth = static_cast<uint8_t>(num("MDWidth", "100", 0, 100, 100));
  r.MDHeight = static_cast<uint8_t>(num("MDHeight", "100", 0, 100, 100));
  r.MDType = static_cast<uint8_t>(num("MDType", "1", 0, 1, 1));
  r.MDCompression = static_cast<uint8_t>(num("MDCompression", "4", 1, 8, 4));
  // The range 1..8 still lets 3, 5, 6 and 7 through; these become 4, so only 1, 2, 4 and 8 remain.
  if (r.MDCompression != 1 && r.MDCompression != 2 && r.MDCompression != 4 && r.MDCompression != 8) r.MDCompression = 4;
  r.MDTrigger = static_cast<uint8_t>(num("MDTrigger", "1", 0, 100, 1));
  r.MDNoise = static_cast<uint8_t>(num("MDNoise", "5", 0, 100, 5));
  r.DoMD = get("DoMD", "0") != "0";
  r.MDFullArea = get("MDFullArea", "1") != "0";
  r.Address = get("Address", "");
  r.Port = num("Port", "80", 0, 65535, 80);
  r.TextFilterID = static_cast<int16_t>(num("TextFilterID", "1", 1, textFilterCount, 1));
  r.Name = keyName;
  // Stored as hex text because the schedule is kept as raw bytes; SourceRecordValues encodes it
  // again.
  r.Schedule = HexToStr(get("Schedule", ""));
}

// A new field has to be added both here and in LoadSourceConfig under the same name, or it is lost
// between saving and loading.
std::vector<std::pair<const char*, std::string>> SourceRecordValues(const SourceRecord& r) {
  return {
      {"Url", r.Url},
      {"Streaming", flag(r.Streaming)},
      {"DBPath", r.DBPath},
      {"SaveInterval", std::to_string(r.SaveInterval)},
      {"ViewInterval", std::to_string(r.ViewInterval)},
      {"PreAllocationBlock", std::to_string(r.PreAllocationBlock)},
      {"FileLimitValue", std::to_string(r.FileLimitValue)},
      {"FileLimitType", std::to_string(r.FileLimitType)},
      {"DoSave", flag(r.DoSave)},
      {"SrcID", std::to_string(r.SrcID)},
      {"MDLeft", std::to_string(r.MDLeft)},
      {"MDTop", std::to_string(r.MDTop)},
      {"MDWidth", std::to_string(r.MDWidth)},
      {"MDHeight", std::to_string(r.MDHeight)},
      {"MDType", std::to_string(r.MDType)},
      {"MDCompression", std::to_string(r.MDCompression)},
      {"MDTrigger", std::to_string(r.MDTrigger)},
      {"MDNoise", std::to_string(r.MDNoise)},
      {"DoMD", flag(r.DoMD)},
      {"MDFullArea", flag(r.MDFullArea)},
      {"Address", r.Address},
      {"TextFilterID", std::to_string(r.TextFilterID)},
      {"Port", std::to_string(r.Port)},
      {"Schedule", StrToHex(r.Schedule)},
  };
}

bool SourceTable::SaveSourceConfig(RegUtils& reg, int32_t index) const {
  const SourceRecord& r = (*this)[index];
  // The key follows the record's current Name. After a rename the values go under the new key, and
  // the old key is not touched here.
  const std::string key = sourceKey(r.Name);
  bool allWritten = true;
  for (const auto& [name, value] : SourceRecordValues(r)) {
    // A failed value doesn't stop the loop, so the remaining ones are still written.
    if (reg.Registry_Set(key, name, value) != 0) allWritten = false;
  }
  return allWritten;
}

// The checks run in order and the first problem found is the one reported. The length counts
// bytes: 254 pass, 255 do not.
std::string SourceNameProblem(std::string_view name) {
  using platform::CodePage1257;
  if (name.empty()) return "Enter a name for the source.";
  if (std::any_of(name.begin(), name.end(),
                  [](char ch) { return CodePage1257::toUnicode(ch) == CodePage1257::kReplacement; }))
    return "A source name can only hold characters of the Windows-1257 code page.";
  if (name.size() > kMaxSourceNameLength) return "A source name can be at most 254 characters long.";
  // Covers "." and "..", which would name the current or parent folder, and longer runs of dots
  // too.
  if (name.find_first_not_of('.') == std::string_view::npos) return "A source name cannot be only dots.";
  if (std::any_of(name.begin(), name.end(), [](char ch) {
        const auto b = static_cast<unsigned char>(ch);
        return b < 0x20 || b == 0x7F || ch == '\\' || ch == '/' || ch == ':';
      }))
    return "A source name cannot hold \\, /, : or control characters.";
  return {};
}

}  // namespace varnel
