#pragma once

// The second tab, "Views": views with their type, parent and monitors; a
// monitor's source, flag and position. The type decides the monitors.

#include <QWidget>

#include "setup/EditorContext.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace varnel::corpsetup {

class SelectAllOnFocus;

class ViewPage : public QWidget {
 public:
  ViewPage(const EditorContext& context, SelectAllOnFocus& focus, QWidget* parent = nullptr);

  void RefreshViewPage(int position);
  void ShowViewProperties();
  void RefreshMonitorList(int view, int position);
  void ShowMonitorProperties(int view);
  void FillMonitorSourceList(int position);

  // The list position that the source page's refill should select in the
  // monitor's source list: the shown monitor's own source, so that the
  // refill after a source was deleted stores the same source again.
  int monitorSourcePosition();
  // Add view is offered only while a source exists.
  void setAddEnabled(bool enabled);
  int viewPosition() const;

 private:
  CorpView* selectedView();
  CorpMonitor* selectedMonitor();
  void Text6_Change();
  void Combo5_Click();
  void Combo8_Click();
  void Combo7_Click();
  void Check1_Click();
  void Text13_Change();
  void coordinateChanged(QLineEdit* field, int32_t CorpMonitor::*coordinate);
  void Command5_Click();
  void Command6_Click();

  const EditorContext& context_;
  CorpConfig& model_;

  QGroupBox* Frame5_;
  QComboBox* Combo4_;
  QPushButton* Command5_;
  QPushButton* Command6_;
  QGroupBox* Frame6_;
  QLineEdit* Text6_;
  QComboBox* Combo5_;
  QComboBox* Combo8_;
  QComboBox* Combo6_;
  QGroupBox* Frame7_;
  QLineEdit* Text13_;
  QComboBox* Combo7_;
  QLabel* Label14_;
  QCheckBox* Check1_;
  QGroupBox* Frame8_;
  QLineEdit* Text7_;
  QLineEdit* Text8_;
  QLineEdit* Text9_;
  QLineEdit* Text10_;
};

// The four view type names, so that an item's position is the type.
QStringList viewTypeNames();

}  // namespace varnel::corpsetup
