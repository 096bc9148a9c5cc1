// VarnelCorpSetup: edits the corporate configuration, saves and opens it as
// a file, and fetches it from or sends it to a recording server.

#include <QApplication>

#include <memory>

#include "common/CorpConfig.h"
#include "common/RegUtils.h"
#include "setup/EditorWindow.h"
#include "setup/VarnelCCConnector.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  varnel::CorpConfig model;
  varnel::RegUtils registry;
  varnel::corpsetup::EditorWindow window(model, registry,
                                         [] { return std::make_unique<varnel::corpsetup::VarnelCCConnector>(); });
  window.show();
  return QApplication::exec();
}
