#include "server/storage/VolumeTable.h"

#include <algorithm>
#include <memory>

#include "common/RegUtils.h"
#include "common/StringHelpers.h"
#include "platform/CodePage1257.h"
#include "server/process/ServerProcess.h"
#include "server/process/ServerSettings.h"

namespace varnel {

namespace {

constexpr int32_t kServiceDefaultReserveMB = 9999;

int32_t reserveOf(const std::string& text) { return StrToLongInRange(text, -9999, 9999, 0); }

}  // namespace

void VolumeTable::BuildVolumeTable(const RegUtils& reg, const std::vector<std::string>& driveList) {
  const std::string key = std::string(kRegistryRoot) + kVolumeKey;
  reset();
  for (const std::string& drive : driveList) {
    VolumeRecord r;
    r.Drive = drive;
    r.ReserveMB = reserveOf(reg.Registry_Get(key, drive, "0"));
    m_records.push_back(std::move(r));
  }
  // A drive mounted after the list was read, or one that the list leaves
  // out, is still looked after when the settings name it.
  std::shared_ptr<BvIndexedList<StringValue>> values;
  if (!reg.RegEnumerateStringValues(key, values) || !values) return;
  for (const auto& value : *values) {
    const std::string drive = value->name();
    // Value names match without regard to case: such a drive already read its value.
    const bool listed = std::any_of(m_records.begin() + 1, m_records.end(), [&](const VolumeRecord& r) {
      return platform::CodePage1257::equalIgnoringCase(r.Drive, drive);
    });
    if (drive.empty() || listed) continue;
    VolumeRecord r;
    r.Drive = drive;
    r.ReserveMB = reserveOf(value->value());
    m_records.push_back(std::move(r));
  }
}

int16_t VolumeTable::FindVolume(const std::string& drive) const {
  for (size_t v = 1; v < m_records.size(); ++v) {
    if (m_records[v].Drive == drive) return static_cast<int16_t>(v);
  }
  return -1;
}

int32_t VolumeTable::append(const std::string& drive) {
  VolumeRecord r;
  r.Drive = drive;
  r.OldestFileTime = 0;
  m_records.push_back(std::move(r));
  return upperBound();
}

void VolumeTable::CheckCleanupSetting(const std::string& drive) {
  const int16_t v = FindVolume(drive);
  if (v < 1) return;
  VolumeRecord& r = record(v);
  if (r.ReserveMB > 0) {
    r.ReserveWarned = false;
    return;
  }
  const std::string text = drive + " kettal puudub 'cleanup' seadistus!!";
  // Every load of the sources asks again: the log says it once per change.
  if (!r.ReserveWarned) m_process.WriteLog(10, text);
  r.ReserveWarned = true;
  if (showLabel) showLabel(text);
  if (m_process.RunningAsService) r.ReserveMB = kServiceDefaultReserveMB;
}

}  // namespace varnel
