#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace varnel {

class RegUtils;
struct ServerProcess;

// One drive with its free-space reserve and the cached oldest recording on it.
struct VolumeRecord {
  // The drive's mount point, compared exactly.
  std::string Drive;
  // MB to keep free; the drive is looked after only while it is above 0
  // (the settings window keeps the amount negative while it is off).
  int32_t ReserveMB = 0;
  // Base path (folder and name, no extension) of the oldest recording found.
  std::string OldestFilePath;
  int32_t OldestFileSizeMB = 0;
  // Its start as a date value; <= 0: not known, look it up again.
  double OldestFileTime = -1;
  // fSrcDB index of the recording index object that lists it.
  int32_t OldestFileDB = 0;
  // The missing-reserve warning was logged since the drive last had a reserve.
  bool ReserveWarned = false;
};

// VolumeTable: the drives, entry 0 never used. Built once at start-up from
// the mount points and the Volume\ values, and not rebuilt by a reload; the
// settings window changes reserves in place and may append drives.
class VolumeTable {
 public:
  explicit VolumeTable(const ServerProcess& process) : m_process(process), m_records(1) {}

  // The caption of the main window's label.
  std::function<void(const std::string&)> showLabel;

  // The table holds entry 0 only.
  void reset() { m_records.assign(1, VolumeRecord{}); }
  // One entry per drive of driveList, in order, then one per drive that only
  // a Volume\ value names; each with its reserve from the Volume\ values.
  void BuildVolumeTable(const RegUtils& reg, const std::vector<std::string>& driveList);
  // The lowest index whose Drive equals drive exactly; -1 when none.
  int16_t FindVolume(const std::string& drive) const;
  // Appends a drive with reserve 0 and answers its index.
  int32_t append(const std::string& drive);
  // Warns about a recording drive that is in the table without a reserve;
  // in service mode the drive then keeps 9999 MB (in memory only).
  void CheckCleanupSetting(const std::string& drive);

  int32_t upperBound() const { return static_cast<int32_t>(m_records.size()) - 1; }
  // Throws outside 0..upperBound.
  VolumeRecord& record(int32_t index) { return m_records.at(static_cast<size_t>(index)); }
  const VolumeRecord& record(int32_t index) const { return m_records.at(static_cast<size_t>(index)); }

 private:
  const ServerProcess& m_process;
  std::vector<VolumeRecord> m_records;
};

// The registry key below the product key that holds the drives' reserves.
inline constexpr const char* kVolumeKey = "Volume\\";

}  // namespace varnel
