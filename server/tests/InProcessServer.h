#pragma once

// The server's main form in the test process, on a scratch home that is
// the process's VARNEL_HOME (each test runs in a process of its own).

#include <cstdlib>
#include <memory>

#include "common/RegUtils.h"
#include "components/serverlogger/ServerLogger.h"
#include "server/MainForm.h"
#include "server/ServerProcess.h"
#include "server/tests/ServerTestSupport.h"
#include "textfilter/VarnelTextFilter.h"

namespace varnel::testing {

class InProcessServer {
 public:
  InProcessServer() {
    ::setenv("VARNEL_HOME", home.path().c_str(), 1);
    ::unsetenv("VARNEL_REGISTRY");
    logger.SetLevel(0);
    logger.SetFilePath(home.file("Varnel2Srv.log"));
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

  ServerHome home;
  ServerLogger logger;
  VarnelTextFilter textFilter;
  RegUtils registry{std::filesystem::path(home.file("registry.hive"))};
  ServerProcess process{logger, textFilter, registry, false, nullptr};
  std::unique_ptr<MainForm> form;
};

}  // namespace varnel::testing
