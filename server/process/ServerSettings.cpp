/*
 * Turns registry strings under kRegistryRoot into typed settings and measures drives in whole
 * megabytes. Numbers go through StrToLongInRange with a range and a fallback, flags are on only
 * for the exact text "1", and paths are kept as written. The structs hold copies, so a later
 * registry change shows only after another read.
 */
#include "server/process/ServerSettings.h"

#include <cfenv>
#include <cmath>

#include "common/RegUtils.h"
#include "common/StringHelpers.h"
#include "components/serverlogger/ServerLogger.h"
#include "platform/ProgramFolder.h"
#include "platform/Volume.h"

namespace varnel {
namespace {

// The running program's name, so that a copy started under another name
// keeps a log of its own.
std::string defaultLogPath() {
  std::string name = platform::programName();
  if (name.empty()) name = kProgramName;
  return platform::programFolder() + "/" + name + ".log";
}

}  // namespace

LogSettings LogSettings::read(const RegUtils& reg) {
  LogSettings s;
  // The range 0 to 255 keeps the cast to uint8_t lossless: 300 gives the fallback 6 instead of
  // wrapping to 44.
  s.level = static_cast<uint8_t>(StrToLongInRange(reg.Registry_Get(kRegistryRoot, "DebugLevel", "6"), 0, 255, 6));
  s.delay = reg.Registry_Get(kRegistryRoot, "LogDelay", "") == "1";
  s.path = reg.Registry_Get(kRegistryRoot, "LogPath", defaultLogPath());
  s.size = StrToLongInRange(reg.Registry_Get(kRegistryRoot, "LogSize", "10"), 1, 600, 10);
  return s;
}

void LogSettings::applyTo(ServerLogger& logger) const {
  logger.SetLevel(level);
  logger.SetDelay(delay);
  logger.SetFilePath(path);
  logger.SetSize(size);
}

void ServerSettings::LoadConfiguration(const RegUtils& reg) {
  DisableFastPrealloc = reg.Registry_Get(kRegistryRoot, "DisableFastPrealloc", "0") == "1";
  ArchPath = reg.Registry_Get(kRegistryRoot, "ArchPath", platform::programFolder() + "/Archieve/");
  ListenPort = StrToLongInRange(reg.Registry_Get(kRegistryRoot, "ListenPort", "8765"), 1, 65535, 8765);
  MaxOutBuffer = StrToLongInRange(reg.Registry_Get(kRegistryRoot, "MaxOutBuffer", "0"), 0, 1000000, 0);
}

int32_t BytesToRoundedMB(uint64_t bytes) {
  // nearbyint follows the default rounding mode: halves to even.
  const double mb = static_cast<double>(bytes) / 1048576.0;
  // Rounding twice can differ from rounding once: 11.46 MB becomes 11.5 here and then 12, where a
  // single rounding would give 11.
  const double tenths = std::nearbyint(mb * 10.0) / 10.0;
  return static_cast<int32_t>(std::nearbyint(tenths));
}

int32_t GetDiskFreeMB(const std::string& path) {
  const auto space = platform::volumeSpace(path);
  // A failed query stays distinct from a full drive, which gives 0.
  return space ? BytesToRoundedMB(space->freeBytes) : -1;
}

int32_t GetDiskTotalMB(const std::string& path) {
  const auto space = platform::volumeSpace(path);
  return space ? BytesToRoundedMB(space->totalBytes) : -1;
}

}  // namespace varnel
