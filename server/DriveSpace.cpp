/*
 * Answers a drive's free space by forwarding to GetDiskFreeMB.
 */
#include "server/DriveSpace.h"

#include "server/ServerSettings.h"

namespace varnel {

int32_t SystemDriveSpace::GetVolumeFreeMB(const std::string& drive) const { return GetDiskFreeMB(drive); }

}  // namespace varnel
