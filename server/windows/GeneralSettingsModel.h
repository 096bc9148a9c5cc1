#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace varnel {

class RegUtils;
class VolumeTable;
struct ServerSettings;
struct VolumeRecord;

// What the general settings window does to the running server: the drives'
// free-space reserves (in the volume table at once) and the archive folder,
// written to the registry on OK. The sign of a reserve is its on/off state;
// its magnitude is kept for switching it on again.
class GeneralSettingsModel {
 public:
  GeneralSettingsModel(VolumeTable& volumes, ServerSettings& settings, RegUtils& reg)
      : m_volumes(volumes), m_settings(settings), m_reg(reg) {}

  // The record of a drive, appended with reserve 0 when there is none.
  int32_t VolumeIndex(const std::string& volume);

  // What the window shows for a drive.
  struct DriveView {
    int32_t used = 0;         // ProgressBar1: used share in percent
    std::string reserve;      // Text4: the reserve's magnitude
    bool maintained = false;  // Check2 (Text4 enabled with it)
  };
  DriveView showDrive(const std::string& volume, int32_t freeMB, int32_t totalMB);

  // Check2_Click: the reserve switches on or off at once.
  void setMaintained(const std::string& volume, bool on);

  // SaveSettings: with the box on, the typed reserve goes to the drive; the
  // archive folder gets its final "/"; then every drive's reserve and the
  // folder are written in one change. Nothing changes, and the answer says
  // why, when the folder is not an absolute path of the code page or the
  // hive refuses the change. archiveShown is what the folder box shows after.
  std::string SaveSettings(const std::string& volume, bool maintained, std::string_view reserveText,
                           std::string_view archiveText, std::string& archiveShown);

  // The used share of a drive from its free and total megabytes: 100 minus
  // the free share rounded to one decimal then to whole (halves to even);
  // 0 when the sizes cannot be read.
  static int32_t UsedPercent(int32_t freeMB, int32_t totalMB);

  // The archive folder as it is stored: an absolute path (UTF-8 typed) in the
  // code page ending with "/"; problem says why text cannot be one.
  struct Folder {
    std::string path;
    std::string problem;
  };
  static Folder ArchiveFolder(std::string_view typed);

 private:
  VolumeTable& m_volumes;
  ServerSettings& m_settings;
  RegUtils& m_reg;
};

}  // namespace varnel
