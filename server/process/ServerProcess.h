#pragma once

#include <cstdint>
#include <string_view>

#include "components/serverlogger/ServerLogger.h"

namespace varnel {

class RegUtils;
class ServiceWrapper;
class VarnelTextFilter;

// The process-wide objects that Main creates before the main window and
// that live for the whole process.
struct ServerProcess {
  ServerLogger& ServerLoggerObject;
  VarnelTextFilter& TextFilterObject;
  // The service program's one registry access object.
  RegUtils& Registry;
  // Set once in Main from the command line.
  bool RunningAsService = false;
  // The service wrapper in service mode; null in application mode.
  ServiceWrapper* Service = nullptr;

  void WriteLog(uint8_t level, std::string_view text) const { ServerLoggerObject.Write(level, text); }
  bool Logs(uint8_t level) const { return ServerLoggerObject.Logs(level); }
};

}  // namespace varnel
