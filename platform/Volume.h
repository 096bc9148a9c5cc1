#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnel::platform {

// A "drive" is the file system that holds a path, named by its mount point.

struct VolumeSpace {
  uint64_t freeBytes = 0;  // available to this (unprivileged) user
  uint64_t totalBytes = 0;
  double freeMB() const { return static_cast<double>(freeBytes) / 1048576.0; }
  double totalMB() const { return static_cast<double>(totalBytes) / 1048576.0; }
};

// Space of the file system holding path; nullopt when it cannot be queried
// (for example, no part of the path exists).
std::optional<VolumeSpace> volumeSpace(const std::string& path);

struct MountEntry {
  std::string mountPoint;  // unescaped
  std::string fsType;
  std::string source;
};

// Entries of a /proc/<pid>/mountinfo text, in order; malformed lines are skipped.
std::vector<MountEntry> parseMountInfo(std::string_view text);

// The longest mount point that contains the absolute, normalised path;
// among equal ones the last (it is mounted over the earlier); null when none.
const MountEntry* longestMount(const std::vector<MountEntry>& mounts, std::string_view path);

// The mount point of the file system holding path. The path may name
// something that does not exist yet; relative paths are taken from the
// working folder and symbolic links of the existing part are followed.
// "" when the mount table cannot be read.
std::string mountPointOf(const std::string& path);

// Mount points of the file systems that can hold recordings (pseudo and
// memory file systems such as proc, sysfs, cgroup or tmpfs left out, and
// single files mounted in place), in mount order, each once.
std::vector<std::string> listVolumes();

}  // namespace varnel::platform
