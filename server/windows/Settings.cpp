/*
 * Shows the archive folder and the free-space reserve of one drive at a time, on top of
 * GeneralSettingsModel. ShowData has to run at each opening: it rebuilds the drive list, then
 * shows the folder and the selected drive. The check box acts on the model at once, while the
 * typed reserve and folder reach it only through OK. Cancel and close merely hide the window, so a
 * reserve switched before them stays switched. Drive names are code page 1257 bytes outside the
 * controls and are converted on the way in and out.
 */
#include "server/windows/Settings.h"

#include <algorithm>

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/CodePage1257.h"
#include "platform/Volume.h"
#include "server/process/ServerProcess.h"
#include "server/process/ServerSettings.h"
#include "server/service/MainForm.h"
#include "server/storage/VolumeTable.h"
#include "server/windows/WindowControls.h"

namespace varnel {

using namespace windows;

// The model keeps references into the form, so the form has to outlive this window.
Settings::Settings(MainForm& form, QWidget* parent)
    : QDialog(parent), m_form(form), m_model(form.volumes(), form.settings(), form.process().Registry) {
  setObjectName("Settings");
  setWindowTitle(QStringLiteral("Settings"));
  setModal(false);
  m_frame3 = named<QGroupBox>("Frame3", QStringLiteral(" General settings "));
  m_text3 = textBox("Text3");
  m_label5 = named<QLabel>("Label5", QStringLiteral("Archeive folder:"));
  m_label5->setBuddy(m_text3);
  auto* general = new QHBoxLayout(m_frame3);
  general->addWidget(m_label5);
  general->addWidget(m_text3, 1);

  m_frame2 = named<QGroupBox>("Frame2", QStringLiteral(" Volume management "));
  m_drive1 = named<QComboBox>("Drive1");
  m_drive1->setMinimumContentsLength(20);
  m_check2 = named<QCheckBox>("Check2", QStringLiteral("Maintain free space (MB):"));
  m_text4 = textBox("Text4", 4);
  m_text4->setText(QStringLiteral("9999"));
  m_progress = named<QProgressBar>("ProgressBar1");
  m_progress->setRange(0, 100);
  auto* volumes = new QGridLayout(m_frame2);
  volumes->addWidget(m_drive1, 0, 0, 1, 2);
  volumes->addWidget(m_check2, 1, 0);
  volumes->addWidget(m_text4, 1, 1);
  volumes->addWidget(m_progress, 2, 0, 1, 2);

  m_ok = named<QPushButton>("Command1", QStringLiteral("OK"));
  m_ok->setDefault(true);
  m_cancel = named<QPushButton>("Command2", QStringLiteral("Cancel"));
  m_cancel->setAutoDefault(false);
  m_message = named<QLabel>("Message");
  m_message->setWordWrap(true);
  m_message->setStyleSheet(QStringLiteral("color: #a00000"));
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(m_message, 1);
  bottom->addWidget(m_ok);
  bottom->addWidget(m_cancel);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_frame3);
  layout->addWidget(m_frame2);
  layout->addLayout(bottom);
  resize(460, 260);

  connect(m_drive1, &QComboBox::currentIndexChanged, this, [this] {
    if (!m_filling) RefreshDriveInfo();
  });
  // Check2_Click: the reserve switches at once.
  connect(m_check2, &QCheckBox::toggled, this, [this](bool on) {
    m_text4->setEnabled(on);
    m_model.setMaintained(selectedDrive(), on);
  });
  connect(m_ok, &QPushButton::clicked, this, [this] { Command1_Click(); });
  connect(m_cancel, &QPushButton::clicked, this, [this] { hide(); });
}

QString Settings::message() const { return m_message->text(); }

void Settings::closeEvent(QCloseEvent* event) {
  // Ignoring the event and hiding instead keeps the object and its controls for the next opening.
  event->ignore();
  hide();
}

void Settings::GeneralEnabled(bool Enabled) {
  // OK and Cancel are not in the list, so the window can still be dismissed while its fields are
  // disabled.
  for (QWidget* w :
       std::initializer_list<QWidget*>{m_frame3, m_frame2, m_label5, m_text3, m_drive1, m_progress, m_check2, m_text4})
    w->setEnabled(Enabled);
}

// The cast to 16 bits keeps the index intact only up to 32767.
int16_t Settings::VolumeIndex(const std::string& Volume) { return static_cast<int16_t>(m_model.VolumeIndex(Volume)); }

std::string Settings::selectedDrive() const { return platform::CodePage1257::fromUtf8(utf8(m_drive1->currentText())); }

void Settings::fillDriveList() {
  // The machine's drives and every drive the server has a reserve for.
  std::vector<std::string> drives = platform::listVolumes();
  VolumeTable& table = m_form.volumes();
  // Records are numbered from 1 to upperBound() inclusive. Adding their drives keeps one that is
  // not mounted now in the list, so its reserve can still be seen and changed.
  for (int32_t i = 1; i <= table.upperBound(); ++i)
    if (std::find(drives.begin(), drives.end(), table.record(i).Drive) == drives.end())
      drives.push_back(table.record(i).Drive);
  // Read before clear() empties it. The selection is found again by name because positions can
  // shift; findText gives -1 for a drive that is gone, and the first one is taken.
  const QString current = m_drive1->currentText();
  // clear, addItem and setCurrentIndex can each move the index; the flag keeps those moves from
  // querying a drive.
  m_filling = true;
  m_drive1->clear();
  for (const auto& d : drives) m_drive1->addItem(qs(platform::CodePage1257::toUtf8(d)));
  const int keep = m_drive1->findText(current);
  m_drive1->setCurrentIndex(keep >= 0 ? keep : 0);
  m_filling = false;
}

void Settings::ShowData() {
  // Removes the reason of a refusal left from an earlier OK.
  m_message->clear();
  fillDriveList();
  showText(m_text3, qs(platform::CodePage1257::toUtf8(m_form.settings().ArchPath)));
  // The index signal was muted while the list was filled, so the selected drive has to be shown by
  // this call.
  RefreshDriveInfo();
}

void Settings::RefreshDriveInfo() {
  const std::string drive = selectedDrive();
  if (drive.empty()) return;
  const auto v = m_model.showDrive(drive, GetDiskFreeMB(drive), GetDiskTotalMB(drive));
  m_progress->setValue(v.used);
  m_text4->setText(qs(v.reserve));
  // Setting the box runs its handler, which leaves the reserve as it is.
  m_check2->setChecked(v.maintained);
  // Set here too, because toggled fires only on a change. At the first showing of a drive without
  // a reserve the box is unchecked already, and the field would stay enabled.
  m_text4->setEnabled(v.maintained);
}

void Settings::Command1_Click() {
  std::string shown;
  // Only the selected drive's typed reserve is passed. Choosing another drive before OK replaces
  // the text with that drive's own value.
  const std::string problem =
      m_model.SaveSettings(selectedDrive(), m_check2->isChecked(), utf8(m_text4->text()), utf8(m_text3->text()), shown);
  showText(m_text3, qs(shown));
  m_message->setText(qs(problem));
  // A refusal keeps the window open with its reason; success leaves the message empty and hides
  // the window.
  if (problem.empty()) hide();
}

}  // namespace varnel
