#pragma once

// The fourth tab, "Views_EX": the views as a tree of their parent links and
// the name, type and parent of the view whose node is selected. It only
// shows; its buttons and fields have no handling.

#include <QWidget>

#include "setup/EditorContext.h"

class QComboBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QTreeWidget;

namespace varnel::corpsetup {

class ViewTreePage : public QWidget {
 public:
  explicit ViewTreePage(const EditorContext& context, QWidget* parent = nullptr);

  void RefreshViewTree();
  void ShowTreeViewProperties();

 private:
  const EditorContext& context_;
  CorpConfig& model_;

  QGroupBox* Frame11_;
  QTreeWidget* tView_;
  QPushButton* Command12_;
  QPushButton* Command11_;
  QGroupBox* Frame12_;
  QLineEdit* Text19_;
  QComboBox* Combo13_;
  QComboBox* Combo10_;
};

}  // namespace varnel::corpsetup
