/*
 * Answers a query for free space by passing it on to GetDiskFreeMB.
 */
#include "server/storage/DriveSpace.h"

#include "server/process/ServerSettings.h"

namespace varnel {

int32_t SystemDriveSpace::GetVolumeFreeMB(const std::string& drive) const { return GetDiskFreeMB(drive); }

}  // namespace varnel
