/*
 * Builds the page that edits a source's motion detector and text filter, and moves the values
 * between its controls and a SourceFields. show() fills the controls and read() collects them
 * again as raw texts and list positions, without range checks here. Changes to the controls end in
 * edited(), which passes them to onEdited. FillTextFilterList has to run before show(), because
 * show() selects the filter by its position in that list.
 */
#include "server/windows/DetectorPage.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>

#include "platform/CodePage1257.h"
#include "server/windows/WindowControls.h"
#include "textfilter/VarnelTextFilter.h"

namespace varnel {

using namespace windows;

DetectorPage::DetectorPage(QWidget* parent) : QGroupBox(QStringLiteral("     "), parent) {
  setObjectName("Frame3");
  m_check2 = named<QCheckBox>("Check2", QStringLiteral("Use motion detector"));
  m_combo3 = named<QComboBox>("Combo3");
  m_combo3->addItems({QStringLiteral("Absolute"), QStringLiteral("Relative")});
  m_combo3->setToolTip(QStringLiteral(
      "Absolute checks difference between current frame and last frame that has triggered motion detector. "
      "Relative checks difference between current and previos frames."));
  m_combo4 = named<QComboBox>("Combo4");
  // SourceFields carries the position in this list; position p is stored as 2 to the power p, so
  // x16 at position 2 becomes 4.
  m_combo4->addItems({QStringLiteral("x1"), QStringLiteral("x4"), QStringLiteral("x16"), QStringLiteral("x64")});
  m_option1 = named<QRadioButton>("Option1", QStringLiteral("Full area"));
  m_option2 = named<QRadioButton>("Option2", QStringLiteral("Custom area"));
  auto* area = new QButtonGroup(this);
  area->addButton(m_option1);
  area->addButton(m_option2);
  m_option1->setChecked(true);
  m_frame4 = named<QGroupBox>("Frame4");
  m_text11 = textBox("Text11", 3);
  m_text12 = textBox("Text12", 3);
  m_text13 = textBox("Text13", 3);
  m_text14 = textBox("Text14", 3);
  m_text10 = textBox("Text10", 3);
  m_text9 = textBox("Text9", 3);
  m_combo5 = named<QComboBox>("Combo5");
  m_labelType = labelFor(m_combo3, "Detector type:");
  m_labelCompression = labelFor(m_combo4, "Compression:");
  m_labelTrigger = labelFor(m_text10, "Motion trigger (%):");
  m_labelNoise = labelFor(m_text9, "Pixel noise (%):");
  m_labelLeft = labelFor(m_text11, "Left:");
  m_labelTop = labelFor(m_text12, "Top:");
  m_labelWidth = labelFor(m_text13, "Width:");
  m_labelHeight = labelFor(m_text14, "Height:");

  auto* areaGrid = new QGridLayout(m_frame4);
  areaGrid->addWidget(m_labelLeft, 0, 0);
  areaGrid->addWidget(m_text11, 0, 1);
  areaGrid->addWidget(m_labelTop, 0, 2);
  areaGrid->addWidget(m_text12, 0, 3);
  areaGrid->addWidget(m_labelWidth, 1, 0);
  areaGrid->addWidget(m_text13, 1, 1);
  areaGrid->addWidget(m_labelHeight, 1, 2);
  areaGrid->addWidget(m_text14, 1, 3);
  areaGrid->setColumnStretch(4, 1);

  auto* grid = new QGridLayout(this);
  int row = 0;
  grid->addWidget(m_check2, row++, 0, 1, 2);
  grid->addWidget(m_labelType, row, 0);
  grid->addWidget(m_combo3, row++, 1);
  grid->addWidget(m_labelCompression, row, 0);
  grid->addWidget(m_combo4, row++, 1);
  grid->addWidget(m_option1, row++, 0, 1, 2);
  grid->addWidget(m_option2, row++, 0, 1, 2);
  grid->addWidget(m_frame4, row++, 0, 1, 2);
  grid->addWidget(m_labelTrigger, row, 0);
  grid->addWidget(m_text10, row++, 1);
  grid->addWidget(m_labelNoise, row, 0);
  grid->addWidget(m_text9, row++, 1);
  grid->addWidget(labelFor(m_combo5, "Text filter:"), row, 0);
  grid->addWidget(m_combo5, row++, 1);
  // row is now one past the last used row; stretching that empty row and the empty column 2 keeps
  // the controls together at the top left.
  grid->setRowStretch(row, 1);
  grid->setColumnStretch(2, 1);

  // Check2_Click, Option1_Click, Option2_Click, Combo3/4/5_Click, Text9..14_Change.
  connect(m_check2, &QCheckBox::toggled, this, [this](bool ticked) {
    // The area boxes need both conditions: with the detector ticked and Full area chosen, Frame4
    // is enabled but Left, Top, Width and Height stay disabled.
    EnableDetectorFields(ticked);
    EnableAreaFields(ticked && customArea());
    edited();
  });
  for (QRadioButton* option : {m_option1, m_option2}) {
    connect(option, &QRadioButton::toggled, this, [this](bool on) {
      // Switching between the two options toggles both buttons, one off and one on; ignoring the
      // off signal gives one edit report per switch.
      if (!on) return;
      EnableAreaFields(detectorTicked() && customArea());
      edited();
    });
  }
  for (QComboBox* combo : {m_combo3, m_combo4, m_combo5})
    connect(combo, &QComboBox::currentIndexChanged, this, [this] { edited(); });
  for (QLineEdit* box : {m_text9, m_text10, m_text11, m_text12, m_text13, m_text14})
    connect(box, &QLineEdit::textChanged, this, [this] { edited(); });
}

void DetectorPage::edited() {
  // Calling an empty std::function throws, so a page without a listener must skip the call.
  if (onEdited) onEdited();
}

void DetectorPage::FillTextFilterList(const VarnelTextFilter& filters) {
  // Clearing and refilling change the current index, which would otherwise be reported as an edit.
  const QSignalBlocker block(m_combo5);
  m_combo5->clear();
  // Filter ids start at 1, so a filter lands at position id - 1.
  for (int16_t id = 1; id <= filters.FilterCount(); ++id)
    m_combo5->addItem(qs(platform::CodePage1257::toUtf8(filters.GetFilterName(id))));
  m_combo5->setCurrentIndex(0);
}

// Signals are not blocked here, so a tick, option or list position that differs from the one shown
// before calls onEdited just as a user's edit does. An unchanged tick emits nothing, and then the
// enabled state of the detector fields is not refreshed either.
void DetectorPage::show(const SourceFields& f) {
  m_check2->setChecked(f.DoMD);
  m_combo3->setCurrentIndex(f.MDType);
  m_combo4->setCurrentIndex(f.MDCompression);
  (f.MDFullArea ? m_option1 : m_option2)->setChecked(true);
  showText(m_text11, qs(f.MDLeft));
  showText(m_text12, qs(f.MDTop));
  showText(m_text13, qs(f.MDWidth));
  showText(m_text14, qs(f.MDHeight));
  showText(m_text10, qs(f.MDTrigger));
  showText(m_text9, qs(f.MDNoise));
  m_combo5->setCurrentIndex(f.TextFilterID);
}

void DetectorPage::read(SourceFields& f) const {
  f.DoMD = m_check2->isChecked();
  f.MDType = m_combo3->currentIndex();
  f.MDCompression = m_combo4->currentIndex();
  f.MDFullArea = m_option1->isChecked();
  f.MDLeft = utf8(m_text11->text());
  f.MDTop = utf8(m_text12->text());
  f.MDWidth = utf8(m_text13->text());
  f.MDHeight = utf8(m_text14->text());
  f.MDTrigger = utf8(m_text10->text());
  f.MDNoise = utf8(m_text9->text());
  f.TextFilterID = m_combo5->currentIndex();
}

// Options and list positions are kept. If the box was ticked, unticking it also disables the
// detector and area fields through the toggled handler.
void DetectorPage::clear() {
  for (QLineEdit* box : {m_text9, m_text10, m_text11, m_text12, m_text13, m_text14}) box->clear();
  m_check2->setChecked(false);
}

// Each control is set by itself, those inside Frame4 included, so passing true also enables fields
// that the tick or Full area had disabled; call EnableDetectorFields and EnableAreaFields
// afterwards to restore that.
void DetectorPage::EnableEditing(bool enabled) {
  setEnabled(enabled);
  for (QWidget* w : findChildren<QWidget*>()) w->setEnabled(enabled);
}

// Check2 and the text filter list are left out: the tick must stay usable to switch the detector
// back on, and the filter does not depend on it.
void DetectorPage::EnableDetectorFields(bool enabled) {
  for (QWidget* w :
       std::initializer_list<QWidget*>{m_combo3, m_option1, m_option2, m_frame4, m_text9, m_text10, m_combo4,
                                       m_labelNoise, m_labelTrigger, m_labelType, m_labelCompression})
    w->setEnabled(enabled);
}

void DetectorPage::EnableAreaFields(bool enabled) {
  for (QWidget* w : std::initializer_list<QWidget*>{m_text11, m_text12, m_text13, m_text14, m_labelLeft, m_labelTop,
                                                    m_labelWidth, m_labelHeight})
    w->setEnabled(enabled);
}

bool DetectorPage::detectorTicked() const { return m_check2->isChecked(); }
bool DetectorPage::customArea() const { return m_option2->isChecked(); }

}  // namespace varnel
