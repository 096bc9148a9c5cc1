#pragma once

// What every page of the editor window shares: the model it edits in place,
// the registry of the tool's settings, and the window's message box.

#include <functional>

#include <QString>

#include "common/CorpConfig.h"
#include "common/RegUtils.h"

namespace varnel::corpsetup {

struct EditorContext {
  CorpConfig& model;
  RegUtils& registry;
  // A message box with the program's title and an OK button.
  std::function<void(const QString& text)> showMessage;

  void message(const QString& text) const {
    if (showMessage) showMessage(text);
  }
};

}  // namespace varnel::corpsetup
