#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace varnel {

struct ServerProcess;

// One drive with its free-space reserve.
struct VolumeRecord {
  std::string Drive;
  int32_t ReserveMB = 0;
};

// The drives and storage housekeeping.
// Placeholder: the reserves and the cleanup come with the housekeeping.
class VolumeTable {
 public:
  explicit VolumeTable(const ServerProcess& process) : m_process(process), m_records(1) {}

  // VolumeTable holds entry 0 only.
  void reset() { m_records.assign(1, VolumeRecord{}); }
  // Builds the table from the drive list and the Volume\ values.
  void BuildVolumeTable() { reset(); }
  void CleanupAllVolumes() {}
  void CheckCleanupSetting(const std::string& drive) {}
  int32_t upperBound() const { return static_cast<int32_t>(m_records.size()) - 1; }

 private:
  [[maybe_unused]] const ServerProcess& m_process;
  std::vector<VolumeRecord> m_records;
};

}  // namespace varnel
