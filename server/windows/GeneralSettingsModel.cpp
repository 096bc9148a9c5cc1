/*
 * Holds the logic behind the general settings: the disk reserve per volume, the used space and the
 * archive folder. The sign of ReserveMB doubles as the on/off switch, so a volume that is switched
 * off keeps its amount as a negative number. Changes made by setMaintained stay in the volume
 * table until SaveSettings writes the whole table and the folder to the registry.
 */
#include "server/windows/GeneralSettingsModel.h"

#include <cmath>
#include <cstdlib>
#include <vector>

#include "common/RegUtils.h"
#include "common/StringHelpers.h"
#include "platform/CodePage1257.h"
#include "server/process/ServerSettings.h"
#include "server/storage/VolumeTable.h"

namespace varnel {

namespace {

constexpr int32_t kMaxReserveMB = 9999;

int32_t magnitude(int32_t v) { return v < 0 ? -v : v; }

}  // namespace

// Looking up an unknown volume adds it to the table, so merely showing a drive can create an entry
// that the next save writes out.
int32_t GeneralSettingsModel::VolumeIndex(const std::string& volume) {
  const int16_t found = m_volumes.FindVolume(volume);
  return found > 0 ? found : m_volumes.append(volume);
}

GeneralSettingsModel::DriveView GeneralSettingsModel::showDrive(const std::string& volume, int32_t freeMB,
                                                                int32_t totalMB) {
  DriveView v;
  v.used = UsedPercent(freeMB, totalMB);
  const VolumeRecord& r = m_volumes.record(VolumeIndex(volume));
  v.reserve = std::to_string(magnitude(r.ReserveMB));
  v.maintained = r.ReserveMB >= 1;
  return v;
}

void GeneralSettingsModel::setMaintained(const std::string& volume, bool on) {
  VolumeRecord& r = m_volumes.record(VolumeIndex(volume));
  // 500 switched off becomes -500 and comes back as 500; 0 has no sign, so it reads as not
  // maintained either way.
  r.ReserveMB = on ? magnitude(r.ReserveMB) : -magnitude(r.ReserveMB);
}

// A negative free size or a total below 1 counts as fully free and gives 0.
int32_t GeneralSettingsModel::UsedPercent(int32_t freeMB, int32_t totalMB) {
  double p = 100.0;
  if (freeMB >= 0 && totalMB >= 1) {
    // nearbyint rounds halves to even in the default rounding mode.
    const double share = static_cast<double>(freeMB) * 100.0 / static_cast<double>(totalMB);
    // Rounding twice can differ from rounding once: 1346 MB free of 10000 is 13.46, then 13.5,
    // then 14, so 86 is returned and not 87.
    p = std::nearbyint(std::nearbyint(share * 10.0) / 10.0);
    if (p < 0) p = 0;
    if (p > 100) p = 100;
  }
  return 100 - static_cast<int32_t>(p);
}

GeneralSettingsModel::Folder GeneralSettingsModel::ArchiveFolder(std::string_view typed) {
  Folder f;
  f.path = platform::CodePage1257::fromUtf8(typed);
  // A character the code page lacks does not survive the round trip, which is how it is detected.
  if (platform::CodePage1257::toUtf8(f.path) != typed)
    f.problem = "The archive folder can only hold characters of the Windows-1257 code page.";
  else if (f.path.empty())
    f.problem = "Enter the archive folder.";
  else if (f.path.front() != '/')
    f.problem = "The archive folder must be an absolute path (starting with /).";
  else if (f.path.back() != '/')
    f.path += '/';
  return f;
}

std::string GeneralSettingsModel::SaveSettings(const std::string& volume, bool maintained, std::string_view reserveText,
                                               std::string_view archiveText, std::string& archiveShown) {
  archiveShown.assign(archiveText);
  const Folder folder = ArchiveFolder(archiveText);
  if (!folder.problem.empty()) return folder.problem;
  const int32_t index = VolumeIndex(volume);
  // Kept so that a failed registry write can undo the new reserve in the table.
  const int32_t previous = m_volumes.record(index).ReserveMB;
  if (maintained) m_volumes.record(index).ReserveMB = StrToLongInRange(reserveText, -kMaxReserveMB, kMaxReserveMB, 0);
  const std::string volumeKey = std::string(kRegistryRoot) + "Volume\\";
  std::vector<platform::RegEdit> edits;
  for (int32_t i = 1; i <= m_volumes.upperBound(); ++i)
    edits.push_back(platform::RegEdit::setString(volumeKey, m_volumes.record(i).Drive,
                                                 std::to_string(m_volumes.record(i).ReserveMB)));
  edits.push_back(platform::RegEdit::setString(kRegistryRoot, "ArchPath", folder.path));
  if (const int32_t status = m_reg.hive().applyEdits(edits); status != platform::kErrorSuccess) {
    m_volumes.record(index).ReserveMB = previous;
    return "The settings could not be written (registry error " + std::to_string(status) + ").";
  }
  // The settings in memory take the new folder only after the registry write has succeeded.
  m_settings.ArchPath = folder.path;
  archiveShown = platform::CodePage1257::toUtf8(folder.path);
  return {};
}

}  // namespace varnel
