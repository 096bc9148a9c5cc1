#pragma once

#include <cstdint>
#include <string>

namespace varnel {

class RegUtils;
class ServerLogger;

// The product key every server setting lives under.
inline constexpr const char* kRegistryRoot = "Software\\Brenvik\\Varnel2\\";
// The program's installed name: names the log file when the running file's
// own name cannot be read.
inline constexpr const char* kProgramName = "Varnel2Srv";

// The logger's four settings, read once at the very start.
struct LogSettings {
  uint8_t level = 6;   // DebugLevel
  bool delay = false;  // LogDelay
  std::string path;    // LogPath
  int32_t size = 10;   // LogSize

  static LogSettings read(const RegUtils& reg);
  // Hands the settings to the logger in the order level, delay, path, size.
  void applyTo(ServerLogger& logger) const;
};

// The server's general settings, read once by LoadConfiguration.
struct ServerSettings {
  bool DisableFastPrealloc = false;
  std::string ArchPath;
  int32_t ListenPort = 8765;
  int32_t MaxOutBuffer = 0;

  void LoadConfiguration(const RegUtils& reg);
};

// Free space available to this account and total size of the drive holding
// path, in MB rounded as the settings window shows them; -1 on failure.
int32_t GetDiskFreeMB(const std::string& path);
int32_t GetDiskTotalMB(const std::string& path);
// The rounding of both: to one decimal, then to a whole number, halves to
// the even neighbour each time.
int32_t BytesToRoundedMB(uint64_t bytes);

}  // namespace varnel
