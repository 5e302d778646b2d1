// frmAccounts: the list of every account, from which the operator edits,
// deletes or adds one. The list is a snapshot, filled when the dialog is
// constructed (its load) and after each return from the editor.
#pragma once

#include <QDialog>
#include <string>

#include "console/EditorMode.h"

class QPushButton;

namespace halvenport {

class Dialogs;
class ListBox;
class ConsoleCommands;

class AccountsDialog final : public QDialog {
  Q_OBJECT

 public:
  // `editorMode` is the run's EditorMode, set here before each opening of
  // the editor.
  AccountsDialog(ConsoleCommands& registry, Dialogs& dialogs, EditorMode& editorMode,
                 QWidget* parent = nullptr);

  // Refills the list from the store, in the store's order, and leaves it
  // without a selection.
  void ListAccounts();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void SetSelectionButtons(bool enabled);
  void EditAccount();
  void AddAccount();
  void DeleteAccount();
  // Tells the operator that the selected account is no longer in the store
  // and shows the list as it now stands.
  void AccountGone();

  ConsoleCommands& registry_;
  Dialogs& dialogs_;
  EditorMode& editorMode_;

  ListBox* lstAccounts_;
  QPushButton* btnEdit_;
  QPushButton* btnDelete_;
  QPushButton* btnNew_;
  QPushButton* btnOk_;
};

}  // namespace halvenport
