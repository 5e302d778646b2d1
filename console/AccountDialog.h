// frmAccount: the account editor. In New mode it adds a game-server account;
// in Edit mode it changes the account that is the current row of the
// Servers cursor when the dialog is constructed (its load).
//
// Ok validates, positions the row again by user name, writes it and closes;
// Cancel closes without writing. A failed test or a store failure shows a
// box and leaves the dialog open as it was, with no pending row left in the
// store.
#pragma once

#include <QDialog>
#include <optional>
#include <string>

#include "console/EditorMode.h"

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace halvenport {

class AccountStore;
class Dialogs;
class LimitedTextEdit;

inline constexpr const char* kBadNameOrPassword =
    "User name and password must be between 3 and 15 characters long, must start with a letter, "
    "and may only contain letters, numbers, and the underscore character.";
inline constexpr const char* kPasswordsDiffer = "The two passwords entered do not match!";
inline constexpr const char* kAccountExists = "An account by that name already exists!";
// Edit mode, when the account was deleted while the editor was open.
inline constexpr const char* kAccountGone = "That account no longer exists!";
// When Name, Description or Update URL holds a character that the account
// file's Windows-1252 text cannot hold (the boxes refuse such characters as
// they are typed); nothing is written.
inline constexpr const char* kFieldNot1252 =
    "The account cannot be saved: a field holds characters outside the Windows-1252 character "
    "set.";

class AccountDialog final : public QDialog {
  Q_OBJECT

 public:
  // Loads the dialog: in Edit mode the fields are read from the current row
  // here, so nothing may move the cursor between the caller's seek and this
  // constructor. Throws StoreError when that row cannot be read.
  AccountDialog(AccountStore& store, Dialogs& dialogs, const EditorMode& mode,
                QWidget* parent = nullptr);

  // True when the user name and the password meet the editor's rule.
  static bool IsValidName(const std::string& text);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void Load();
  void Ok();
  // What Ok writes, in 1252 bytes; no password keeps the stored one.
  struct Fields {
    std::string user;
    std::optional<std::string> password;
    std::string name;
    std::string description;
    std::string updateUrl;
  };
  // Positions the row and writes it; false when it stopped with a message.
  bool Write(const Fields& fields);

  AccountStore& store_;
  Dialogs& dialogs_;
  const EditorMode& mode_;

  QLineEdit* txtUser_;
  QLineEdit* txtPassword1_;
  QLineEdit* txtPassword2_;
  QLineEdit* txtName_;
  LimitedTextEdit* txtDescription_;
  QLineEdit* txtUpdateURL_;
  QCheckBox* chkOfficial_;
  QPushButton* btnCancel_;
  QPushButton* btnOk_;

  // The description as stored, written back unchanged unless the operator
  // edits the box (it may be longer than the box lets anyone type).
  std::string storedDescription_;
};

}  // namespace halvenport
