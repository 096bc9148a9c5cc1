#pragma once

#include <cstdint>
#include <string>

namespace varnel {

// Free space of a drive (a mount point) as housekeeping reads it. The
// server reads the file system; tests put in a volume whose free space they
// set by hand.
class DriveSpace {
 public:
  virtual ~DriveSpace() = default;
  // MB free to this account, rounded as GetDiskFreeMB rounds; -1 when the
  // drive cannot be queried.
  virtual int32_t GetVolumeFreeMB(const std::string& drive) const = 0;
};

// The file systems' own figures (statvfs).
class SystemDriveSpace final : public DriveSpace {
 public:
  int32_t GetVolumeFreeMB(const std::string& drive) const override;
};

}  // namespace varnel
