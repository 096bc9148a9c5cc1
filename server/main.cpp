// Varnel2Srv: the recording server. "-service" (in any case, and nothing
// else on the command line) runs it as a service in the foreground, without
// a window; any other command line runs the windowed program.
#include <QApplication>
#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "common/RegUtils.h"
#include "components/serverlogger/ServerLogger.h"
#include "platform/CodePage1257.h"
#include "server/process/DescriptorLimit.h"
#include "server/process/ServerProcess.h"
#include "server/process/ServerSettings.h"
#include "server/service/MainForm.h"
#include "server/service/ServiceWrapper.h"
#include "server/service/StopSignals.h"
#include "server/windows/MainWindow.h"
#include "textfilter/VarnelTextFilter.h"

namespace {

// The whole command line after the program name, as typed.
std::string commandLine(int argc, char** argv) {
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += ' ';
    line += argv[i];
  }
  return line;
}

bool hasDisplay() {
  const auto set = [](const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0';
  };
  return set("DISPLAY") || set("WAYLAND_DISPLAY") || set("QT_QPA_PLATFORM");
}

}  // namespace

int main(int argc, char** argv) {
  using namespace varnel;
  const bool runningAsService = platform::CodePage1257::toLower(commandLine(argc, argv)) == "-service";
  // Before any thread exists, so that only the thread that waits for them
  // takes them: the wrapper thread in service mode, the event loop in the
  // windowed program.
  ServiceWrapper::blockStopSignals();
  // Client connections are capped below the limit, so recording keeps its share.
  raiseDescriptorLimit();

  ServerLogger logger;
  VarnelTextFilter textFilter;
  RegUtils registry;
  LogSettings::read(registry).applyTo(logger);
  ServerProcess process{logger, textFilter, registry, runningAsService, nullptr};

  if (runningAsService) {
    QCoreApplication app(argc, argv);
    process.WriteLog(10, "Executing as service.");
    ServiceWrapper wrapper;
    if (wrapper.StartAsService())
      process.Service = &wrapper;
    else
      process.WriteLog(10, "Unable to start service.");
    MainForm form(process);
    form.onEnded = [](int exitCode) { QCoreApplication::exit(exitCode); };
    form.ServiceTimer.setEnabled(true);
    return QCoreApplication::exec();
  }

  if (!hasDisplay()) {
    std::fputs(
        "Varnel2Srv: no display, so the server runs without a window.\n"
        "Varnel2Srv: to run it headless, start it as \"Varnel2Srv -service\".\n",
        stderr);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }
  QApplication app(argc, argv);
  app.setQuitOnLastWindowClosed(false);
  process.WriteLog(10, "Executing as application.");
  MainForm form(process);
  MainWindow window(form);
  form.onEnded = [](int exitCode) { QCoreApplication::exit(exitCode); };
  // A kill, Ctrl-C or the end of the desktop session stops like Quit:
  // every queued frame is written.
  const StopSignals stopSignals([&form, &process](int signal) {
    process.WriteLog(10, "Signal " + std::to_string(signal) + " received: stopping.");
    form.Quit_Click();
  });
  window.show();
  form.ServiceTimer.setEnabled(true);
  return QApplication::exec();
}
