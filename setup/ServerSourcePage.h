#pragma once

// The first tab, "Servers and Sources": the servers (name, address, port)
// and the sources (name, server, SrcID) of the configuration.

#include <functional>

#include <QWidget>

#include "setup/EditorContext.h"

class QComboBox;
class QGroupBox;
class QLineEdit;
class QPushButton;

namespace varnel::corpsetup {

class SelectAllOnFocus;

class ServerSourcePage : public QWidget {
 public:
  ServerSourcePage(const EditorContext& context, SelectAllOnFocus& focus, QWidget* parent = nullptr);

  void RefreshServerPage(int position);
  void RefreshSourcePage(int position);
  void ShowServerProperties();
  void ShowSourceProperties();
  void FillSourceServerList();

  int serverPosition() const;
  int sourcePosition() const;

  // After every source refill: whether a source exists (Add view), so the
  // views page can offer the current sources to its monitor.
  std::function<void(bool anySource)> onSourcesRefreshed;

 private:
  CorpServer* selectedServer();
  CorpSource* selectedSource();
  void Text1_Change();
  void Text2_Change();
  void Text3_Change();
  void Text4_Change();
  void Text5_Change();
  void Combo3_Click();
  void Command1_Click();
  void Command2_Click();
  void Command3_Click();
  void Command4_Click();

  const EditorContext& context_;
  CorpConfig& model_;

  QGroupBox* Frame1_;
  QComboBox* Combo1_;
  QPushButton* Command1_;
  QPushButton* Command2_;
  QGroupBox* Frame2_;
  QLineEdit* Text1_;
  QLineEdit* Text2_;
  QLineEdit* Text3_;

  QGroupBox* Frame3_;
  QComboBox* Combo2_;
  QPushButton* Command3_;
  QPushButton* Command4_;
  QGroupBox* Frame4_;
  QLineEdit* Text4_;
  QComboBox* Combo3_;
  QLineEdit* Text5_;
};

}  // namespace varnel::corpsetup
