#pragma once

// The server's main form in the test process, on a scratch home that is
// the process's VARNEL_HOME (each test runs in a process of its own). The
// home listens on a free loopback port; what else a test needs goes into
// its ServerSetup, or into the home before start().

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/RegUtils.h"
#include "common/StringHelpers.h"
#include "components/serverlogger/ServerLogger.h"
#include "server/process/ServerProcess.h"
#include "server/process/tests/ServerTestSupport.h"
#include "server/service/MainForm.h"
#include "textfilter/VarnelTextFilter.h"

namespace varnel::testing {

// The id of the camera source a ServerSetup asks for.
inline constexpr int16_t kCameraSrcId = 5;

// What differs between the tests' servers; the defaults give a bare home.
struct ServerSetup {
  // The password clients log in with under any user name; none when empty.
  std::string password;
  // A camera on loopback that source "Cam1" (kCameraSrcId) records into
  // recFolder(); no source when 0. A port nothing listens on gives a source
  // that never connects and only plays back what its folder holds.
  uint16_t cameraPort = 0;
  // Values of that source set after (and so over) the common ones.
  std::vector<std::pair<std::string, std::string>> sourceValues;
  // An archive folder as the archive path, for file tracks.
  bool archive = false;
  // Loads the form in the constructor.
  bool start = false;
};

class InProcessServer {
 public:
  explicit InProcessServer(const ServerSetup& setup = {}) {
    ::setenv("VARNEL_HOME", home.path().c_str(), 1);
    ::unsetenv("VARNEL_REGISTRY");
    logger.SetLevel(0);
    logger.SetFilePath(home.file("Varnel2Srv.log"));
    if (!setup.password.empty()) home.set("", "FallbackPassword", setup.password);
    if (setup.archive) {
      std::filesystem::create_directories(archive());
      home.set("", "ArchPath", archive().string() + "/");
    }
    if (setup.cameraPort != 0) {
      std::filesystem::create_directories(recFolder());
      const std::string key = "Src\\Cam1";
      home.set(key, "Address", "127.0.0.1");
      home.set(key, "Port", std::to_string(setup.cameraPort));
      home.set(key, "Url", "video.cgi");
      home.set(key, "DBPath", recFolder().string() + "/");
      home.set(key, "SrcID", std::to_string(kCameraSrcId));
      home.set(key, "DoSave", "1");
      for (const auto& [name, value] : setup.sourceValues) home.set(key, name, value);
    }
    if (setup.start) start();
  }
  ~InProcessServer() { form.reset(); }
  InProcessServer(const InProcessServer&) = delete;
  InProcessServer& operator=(const InProcessServer&) = delete;

  // Loads the form and runs the start-up as the first service tick does.
  MainForm& start() {
    form = std::make_unique<MainForm>(process);
    form->ServiceTimer_Timer();
    return *form;
  }

  uint16_t port() const { return static_cast<uint16_t>(StrToLongInRange(home.get("", "ListenPort"), 0, 65535, 0)); }
  std::filesystem::path recFolder() const { return std::filesystem::path(home.path()) / "rec"; }
  std::filesystem::path archive() const { return std::filesystem::path(home.path()) / "archive"; }
  // The whole log as written.
  std::string log() const { return slurp(home.file("Varnel2Srv.log")); }

  ServerHome home;
  ServerLogger logger;
  VarnelTextFilter textFilter;
  RegUtils registry{std::filesystem::path(home.file("registry.hive"))};
  ServerProcess process{logger, textFilter, registry, false, nullptr};
  std::unique_ptr<MainForm> form;
};

}  // namespace varnel::testing
