#include "console/AccountsDialog.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include "accounts/AccountStore.h"
#include "console/AccountDialog.h"
#include "console/Dialogs.h"
#include "console/ListBox.h"
#include "console/QtText.h"
#include "console/WindowPlacement.h"
#include "registry/ConsoleCommands.h"
#include "text/Text1252.h"

namespace halvenport {
namespace {

QPushButton* Button(QWidget* parent, const char* name, const char* text) {
  auto* button = new QPushButton(QString::fromLatin1(text), parent);
  button->setObjectName(QString::fromLatin1(name));
  // Enter presses nothing here; Esc is handled by the dialog itself.
  button->setAutoDefault(false);
  return button;
}

}  // namespace

AccountsDialog::AccountsDialog(ConsoleCommands& registry, Dialogs& dialogs, EditorMode& editorMode,
                               QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      registry_(registry),
      dialogs_(dialogs),
      editorMode_(editorMode) {
  setObjectName(QStringLiteral("frmAccounts"));
  setWindowTitle(QStringLiteral("Accounts List"));

  lstAccounts_ = new ListBox(this);
  lstAccounts_->setObjectName(QStringLiteral("lstAccounts"));
  btnEdit_ = Button(this, "btnEdit", "Edit");
  QFont bold = btnEdit_->font();
  bold.setBold(true);
  btnEdit_->setFont(bold);
  btnDelete_ = Button(this, "btnDelete", "Delete");
  btnNew_ = Button(this, "btnNew", "Add New");
  btnOk_ = Button(this, "btnOk", "Close");

  // A user name is at most 15 characters; the list shows about 12 rows.
  const QFontMetrics metrics = lstAccounts_->fontMetrics();
  lstAccounts_->setFixedSize(metrics.horizontalAdvance(QStringLiteral("W")) * 15 + 24,
                             metrics.lineSpacing() * 12 + 8);

  auto* buttons = new QVBoxLayout;
  for (QPushButton* button : {btnEdit_, btnDelete_, btnNew_, btnOk_}) buttons->addWidget(button);
  buttons->addStretch(1);

  auto* layout = new QHBoxLayout(this);
  layout->addWidget(lstAccounts_);
  layout->addLayout(buttons);
  layout->setSizeConstraint(QLayout::SetFixedSize);

  setTabOrder(lstAccounts_, btnEdit_);
  setTabOrder(btnEdit_, btnDelete_);
  setTabOrder(btnDelete_, btnNew_);
  setTabOrder(btnNew_, btnOk_);

  connect(lstAccounts_, &ListBox::EntrySelected, this, [this] { SetSelectionButtons(true); });
  connect(lstAccounts_, &QListWidget::itemDoubleClicked, this, [this] {
    if (btnEdit_->isEnabled()) EditAccount();
  });
  connect(btnEdit_, &QPushButton::clicked, this, &AccountsDialog::EditAccount);
  connect(btnNew_, &QPushButton::clicked, this, &AccountsDialog::AddAccount);
  connect(btnDelete_, &QPushButton::clicked, this, &AccountsDialog::DeleteAccount);
  connect(btnOk_, &QPushButton::clicked, this, &QDialog::accept);

  ListAccounts();
}

void AccountsDialog::SetSelectionButtons(bool enabled) {
  btnEdit_->setEnabled(enabled);
  btnDelete_->setEnabled(enabled);
}

void AccountsDialog::ListAccounts() {
  lstAccounts_->clear();
  AccountStore& store = registry_.Store();
  try {
    if (store.RecordCount() > 0) {
      store.MoveFirst();
      while (!store.IsEOF()) {
        lstAccounts_->addItem(ToQString(store.GetField(TextColumn::User)));
        store.MoveNext();
      }
    }
  } catch (const StoreError& error) {
    dialogs_.Message(this, ToQString(error.what()));
  }
  SetSelectionButtons(false);
}

void AccountsDialog::AccountGone() {
  dialogs_.Message(this, QString::fromLatin1(kAccountGone));
  ListAccounts();
}

void AccountsDialog::EditAccount() {
  // Entries are 1252 user names from the store, so each has its 1252 form.
  const std::string user = To1252(lstAccounts_->SelectedText()).value_or(std::string());
  if (user.empty()) return;
  AccountStore& store = registry_.Store();
  try {
    // From the seek to the editor's load nothing may move the cursor: all
    // of it runs within this one event.
    store.SeekUser(user);
    if (store.NoMatch()) {
      AccountGone();  // never open the editor on another row
      return;
    }
    editorMode_ = EditorMode::Edit;
    AccountDialog editor(store, dialogs_, editorMode_, this);
    dialogs_.ShowModal(editor);
  } catch (const StoreError& error) {
    dialogs_.Message(this, ToQString(error.what()));
  }
  ListAccounts();
}

void AccountsDialog::AddAccount() {
  editorMode_ = EditorMode::New;
  {
    AccountDialog editor(registry_.Store(), dialogs_, editorMode_, this);
    dialogs_.ShowModal(editor);
  }
  ListAccounts();
}

void AccountsDialog::DeleteAccount() {
  const int index = lstAccounts_->SelectedIndex();
  if (index < 0) return;
  const std::string user =
      UpperCase1252(To1252(lstAccounts_->SelectedText()).value_or(std::string()));
  if (user.empty()) return;
  AccountStore& store = registry_.Store();
  try {
    store.SeekUser(user);
    if (store.NoMatch()) {
      AccountGone();  // never delete another row
      return;
    }
    // The game server logged in on the account goes first, with the usual
    // notice to operators and removal from the main window's list.
    registry_.DisconnectAccount(user);
    store.SeekUser(user);
    if (store.NoMatch()) {
      AccountGone();
      return;
    }
    store.Delete();
  } catch (const StoreError& error) {
    dialogs_.Message(this, ToQString(error.what()));
    ListAccounts();
    return;
  }
  lstAccounts_->RemoveAt(index);
  SetSelectionButtons(false);
}

void AccountsDialog::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Escape:
      // Edit is the dialog's cancel button: Esc clicks it while it is
      // enabled, and does nothing otherwise. It never closes the dialog.
      event->accept();
      if (btnEdit_->isEnabled()) btnEdit_->click();
      return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      event->accept();  // no default button
      return;
    default:
      QDialog::keyPressEvent(event);
  }
}

void AccountsDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  CentreOnScreen(*this);
}

}  // namespace halvenport
