#pragma once

// The third tab, "Users": users with their password hash, rights and the
// views enabled for them. Only the hash of an entered password leaves the
// page; the entry is emptied as soon as it closes.

#include <QWidget>

#include "setup/EditorContext.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace varnel::corpsetup {

class SelectAllOnFocus;

// The rights list: captions in the order shown and their bits.
struct RightItem {
  const char* caption;
  int32_t bit;
};
inline constexpr RightItem kRightItems[] = {
    {"Archieve", 1},  {"Cleanup", 2},       {"Report", 4},     {"Edit Filters", 8},
    {"Playback", 32}, {"Save Profile", 64}, {"Settings", 256}, {"Corporative Setup!", 16},
};

class UserPage : public QWidget {
 public:
  UserPage(const EditorContext& context, SelectAllOnFocus& focus, QWidget* parent = nullptr);

  void RefreshUserPage(int position);
  void ShowUserProperties();
  void FillUserViewList();
  int userPosition() const;

 private:
  CorpUser* selectedUser();
  void closePasswordEntry();
  void Text11_Change();
  void List1_Click();
  void List2_Click();
  void Command10_Click();
  void Command9_Click();
  void Command7_Click();
  void Command8_Click();

  const EditorContext& context_;
  CorpConfig& model_;
  bool FillingUserPage_ = false;

  QGroupBox* Frame9_;
  QComboBox* Combo9_;
  QPushButton* Command7_;
  QPushButton* Command8_;
  QGroupBox* Frame10_;
  QLineEdit* Text11_;
  QPushButton* Command10_;
  QLabel* Label21_;
  QLineEdit* Text12_;
  QPushButton* Command9_;
  QListWidget* List1_;
  QListWidget* List2_;
};

}  // namespace varnel::corpsetup
