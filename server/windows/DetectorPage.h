#pragma once

#include <QGroupBox>

#include "server/windows/SourceFields.h"

#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QRadioButton;

namespace varnel {

class VarnelTextFilter;

// The source window's page "Text filter / Motion detector" (Frame3): the
// motion-detector fields and the text filter of the shown source.
class DetectorPage : public QGroupBox {
 public:
  explicit DetectorPage(QWidget* parent);

  // Any edit of the page's fields.
  std::function<void()> onEdited;

  // The text filter names of the server's text filter object; position 0 selected.
  void FillTextFilterList(const VarnelTextFilter& filters);
  void show(const SourceFields& f);
  void read(SourceFields& f) const;
  void clear();

  // Every control of the page, the frame included.
  void EnableEditing(bool enabled);
  void EnableDetectorFields(bool enabled);
  void EnableAreaFields(bool enabled);
  bool detectorTicked() const;
  bool customArea() const;

 private:
  void edited();

  QCheckBox* m_check2;
  QComboBox* m_combo3;
  QComboBox* m_combo4;
  QRadioButton* m_option1;
  QRadioButton* m_option2;
  QGroupBox* m_frame4;
  QLineEdit* m_text11;
  QLineEdit* m_text12;
  QLineEdit* m_text13;
  QLineEdit* m_text14;
  QLineEdit* m_text10;
  QLineEdit* m_text9;
  QComboBox* m_combo5;
  QLabel* m_labelType;
  QLabel* m_labelCompression;
  QLabel* m_labelTrigger;
  QLabel* m_labelNoise;
  QLabel* m_labelLeft;
  QLabel* m_labelTop;
  QLabel* m_labelWidth;
  QLabel* m_labelHeight;
};

}  // namespace varnel
