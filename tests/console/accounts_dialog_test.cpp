// frmAccounts, the account list: its load and refills, the states of Edit
// and Delete, Esc and double-click, opening the editor in each mode,
// deleting (a logged-in server's connection first), accounts that vanished
// while it was open, and the whole path from the main window's menu.
#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <optional>

#include "console/AccountDialog.h"
#include "console/AccountsDialog.h"
#include "console/EditorMode.h"
#include "protocol/Messages.h"
#include "tests/console/ConsoleFixture.h"

namespace halvenport::test {
namespace {

// These tests put accounts in the store, open the list over it and work it with mouse and key
// events. When a click opens a further dialog, dialogs_ runs the next script queued with Then in
// place of a user, so the script has to be queued before the click; shown keeps the names of the
// dialogs opened. The list is a snapshot: it refills after an edit or a delete and then has no
// selection, so a test selects again before each further step. Where accounts vanish, the store is
// changed behind the open list.
class AccountsDialogTest : public ConsoleTest {
 protected:
  ~AccountsDialogTest() override { list_.reset(); }

  AccountsDialog& Open() {
    // mode_ is handed in and not owned by the list, which sets it before it opens the editor. The
    // tests read it afterwards to see which mode was chosen.
    list_.emplace(R(), dialogs_, mode_, &Window());
    list_->show();
    return *list_;
  }
  // Looks up a child of the list by type and object name; the failed check gives the name that was
  // not found.
  template <typename T>
  T* Part(const char* name) {
    T* found = list_->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
  }
  ListBox* Accounts() { return Part<ListBox>("lstAccounts"); }
  QPushButton* Button(const char* name) { return Part<QPushButton>(name); }
  QStringList Listed() {
    QStringList out;
    for (int i = 0; i < Accounts()->count(); ++i) out << Accounts()->item(i)->text();
    return out;
  }
  // A real click, because the selection should go through the same events as a user's. Item views
  // take mouse events on their viewport, and visualItemRect is in its coordinates. The row has to
  // exist.
  void Select(int row) {
    QTest::mouseClick(Accounts()->viewport(), Qt::LeftButton, {},
                      Accounts()->visualItemRect(Accounts()->item(row)).center());
  }
  // Edit and Delete follow the selection, while Add New and Close stay enabled in both states. The
  // disabled state is also tied to its cause, no selected row.
  void ExpectSelectionButtons(bool enabled) {
    EXPECT_EQ(Button("btnEdit")->isEnabled(), enabled);
    EXPECT_EQ(Button("btnDelete")->isEnabled(), enabled);
    EXPECT_TRUE(Button("btnNew")->isEnabled());
    EXPECT_TRUE(Button("btnOk")->isEnabled());
    if (!enabled) {
      EXPECT_EQ(Accounts()->SelectedIndex(), -1);
    }
  }
  // An editor script: records how the editor loaded, then presses `button`.
  FakeDialogs::Script Editor(const char* button, std::function<void(QDialog&)> before = {}) {
    // The script runs after Editor has returned, so button and before are captured by value.
    return [this, button, before](QDialog& editor) {
      // Read before any change is made, so these two members show how the editor loaded.
      editorUser_ = editor.findChild<QLineEdit*>("txtUser")->text();
      editorUserEnabled_ = editor.findChild<QLineEdit*>("txtUser")->isEnabled();
      // An empty std::function would throw when called; the default means no changes before the
      // button.
      if (before) before(editor);
      editor.findChild<QPushButton*>(QString::fromLatin1(button))->click();
    };
  }

  // Starts as New and is changed by the list.
  EditorMode mode_ = EditorMode::New;
  std::optional<AccountsDialog> list_;
  QString editorUser_;
  bool editorUserEnabled_ = false;
};

// The accounts are added out of order. The list must ignore case and put the underscore first;
// plain byte order would put Alice ('A' is 65) before _under ('_' is 95).
TEST_F(AccountsDialogTest, LoadsEveryAccountInTheStoresOrder) {
  AddAccount("carol");
  AddAccount("Alice");
  AddAccount("bob");
  AddAccount("_under");
  AccountsDialog& list = Open();
  EXPECT_EQ(list.objectName(), "frmAccounts");
  EXPECT_EQ(list.windowTitle(), "Accounts List");
  EXPECT_EQ(Listed(), QStringList({"_under", "Alice", "bob", "carol"}));
  ExpectSelectionButtons(false);
  EXPECT_EQ(Button("btnEdit")->text(), "Edit");
  EXPECT_TRUE(Button("btnEdit")->font().bold());
  EXPECT_EQ(Button("btnDelete")->text(), "Delete");
  EXPECT_EQ(Button("btnNew")->text(), "Add New");
  EXPECT_EQ(Button("btnOk")->text(), "Close");

  // The list on the left; the buttons in one column on the right, in order.
  const char* column[] = {"btnEdit", "btnDelete", "btnNew", "btnOk"};
  for (const char* name : column) {
    EXPECT_GT(Button(name)->geometry().left(), Accounts()->geometry().right()) << name;
  }
  // Compares each button with the one above it, hence the start at 1.
  for (std::size_t i = 1; i < std::size(column); ++i) {
    EXPECT_LT(Button(column[i - 1])->geometry().top(), Button(column[i])->geometry().top());
  }

  // Fixed border, no close box, centred.
  EXPECT_EQ(list.minimumSize(), list.maximumSize());
  EXPECT_FALSE(list.windowFlags() & Qt::WindowCloseButtonHint);
  EXPECT_FALSE(list.windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(list.windowFlags() & Qt::WindowMaximizeButtonHint);
  const QPoint centre = list.screen()->availableGeometry().center();
  EXPECT_LE((list.frameGeometry().center() - centre).manhattanLength(), 2);
}

TEST_F(AccountsDialogTest, WithNoAccountsOnlyAddNewWorks) {
  Open();
  EXPECT_EQ(Accounts()->count(), 0);
  ExpectSelectionButtons(false);
  // operator-> gives the plain pointer to the dialog inside the optional. A QDialog would close on
  // this Esc; the list must stay, and without a selection no editor may open.
  QTest::keyClick(list_.operator->(), Qt::Key_Escape);
  EXPECT_TRUE(dialogs_.shown.empty());
  EXPECT_TRUE(list_->isVisible());

  dialogs_.Then(Editor("btnOk", [](QDialog& editor) {
    editor.findChild<QLineEdit*>("txtUser")->setText("first");
    editor.findChild<QLineEdit*>("txtPassword1")->setText("secret");
    editor.findChild<QLineEdit*>("txtPassword2")->setText("secret");
  }));
  Button("btnNew")->click();
  EXPECT_EQ(dialogs_.shown, QStringList({"frmAccount"}));
  EXPECT_TRUE(editorUserEnabled_);  // New mode
  EXPECT_EQ(mode_, EditorMode::New);
  // The new account is listed but not selected, so Edit and Delete stay disabled.
  EXPECT_EQ(Listed(), QStringList({"first"}));
  ExpectSelectionButtons(false);
}

TEST_F(AccountsDialogTest, SelectingEnablesEditAndDelete) {
  AddAccount("alice");
  AddAccount("bob");
  Open();
  Select(1);
  ExpectSelectionButtons(true);
  Accounts()->setFocus();
  // Up from row 1 reaches row 0, alice; the buttons have to follow the keyboard as they do the
  // mouse.
  QTest::keyClick(Accounts(), Qt::Key_Up);  // the arrow keys select too
  EXPECT_EQ(Accounts()->SelectedText(), "alice");
  ExpectSelectionButtons(true);
}

TEST_F(AccountsDialogTest, EditOpensTheEditorOnTheSelectedAccountAndRefills) {
  AddAccount("alice", "secret", "Old");
  AddAccount("bob");
  Open();
  Select(0);
  dialogs_.Then(Editor("btnOk", [this](QDialog& editor) {
    editor.findChild<QLineEdit*>("txtName")->setText("New");
    // The store changes while the editor is open. Ok must still write alice, and zed can show up
    // just because the list reads the store again.
    AddAccount("zed");  // added meanwhile: shows after the refill
  }));
  Button("btnEdit")->click();
  EXPECT_EQ(mode_, EditorMode::Edit);
  EXPECT_EQ(editorUser_, "alice");
  EXPECT_FALSE(editorUserEnabled_);
  EXPECT_EQ(Field("alice", TextColumn::Name), "New");
  EXPECT_EQ(Listed(), QStringList({"alice", "bob", "zed"}));
  ExpectSelectionButtons(false);
}

// The refill does not depend on how the editor ended: bob appears although nothing was saved.
TEST_F(AccountsDialogTest, CancelInTheEditorStillRefills) {
  AddAccount("alice");
  Open();
  Select(0);
  dialogs_.Then(Editor("btnCancel", [this](QDialog&) { AddAccount("bob"); }));
  Button("btnEdit")->click();
  EXPECT_EQ(Listed(), QStringList({"alice", "bob"}));
  ExpectSelectionButtons(false);
}

TEST_F(AccountsDialogTest, DoubleClickAndEscEditTheSelectedAccount) {
  AddAccount("alice");
  AddAccount("bob");
  Open();

  Select(1);
  dialogs_.Then(Editor("btnCancel"));
  DoubleClick(Accounts(), 1);
  // One double-click, one editor: its first click selects and must not open another.
  EXPECT_EQ(dialogs_.shown.size(), 1u);
  EXPECT_EQ(editorUser_, "bob");

  // After the refill nothing is selected: Esc does nothing, and never
  // closes the list.
  QTest::keyClick(list_.operator->(), Qt::Key_Escape);
  EXPECT_EQ(dialogs_.shown.size(), 1u);
  EXPECT_TRUE(list_->isVisible());

  Select(0);
  dialogs_.Then(Editor("btnCancel"));
  // Sent to the list box this time and not to the dialog, as when the box has the focus; with a
  // selection it edits.
  QTest::keyClick(Accounts(), Qt::Key_Escape);
  EXPECT_EQ(dialogs_.shown.size(), 2u);
  EXPECT_EQ(editorUser_, "alice");
  EXPECT_TRUE(list_->isVisible());
}

// The order matters: the connection is closed while the account still exists, and the row is
// deleted after that.
TEST_F(AccountsDialogTest, DeletingALoggedInServersAccountDropsTheServerFirst) {
  AddAccount("Alice");
  AddAccount("bob");
  const int op = LoginOperator();
  // The login name and the stored name differ in case, so the list must match them without regard
  // to it to find the connection.
  const int server = LoginServer("ALICE");  // logged in under another case
  const int other = LoginServer("bob");
  EXPECT_EQ(Entries(), QStringList({"ALICE", "bob"}));

  bool accountExistedAtDrop = false;
  // Looks into the store at the very moment of closing. Had the row been deleted first, the flag
  // would stay false.
  sockets_.onClose = [&](SocketHandle) { accountExistedAtDrop = HasAccount("alice"); };
  Open();
  Select(0);
  Button("btnDelete")->click();

  EXPECT_TRUE(Closed(server));
  EXPECT_TRUE(accountExistedAtDrop);
  // The operator hears the name as used at login, ALICE, and not the stored Alice.
  EXPECT_EQ(Wire(op), F(reply::ServerGone, "ALICE"));
  EXPECT_EQ(Entries(), QStringList({"bob"}));
  EXPECT_FALSE(HasAccount("alice"));
  EXPECT_FALSE(Closed(other));
  EXPECT_EQ(Listed(), QStringList({"bob"}));
  ExpectSelectionButtons(false);
  EXPECT_TRUE(dialogs_.messages.empty());
}

TEST_F(AccountsDialogTest, DeletingAnAccountNotOnlineDropsNothing) {
  AddAccount("alice");
  AddAccount("bob");
  const int server = LoginServer("bob");
  // A connection that has not logged in has no account, so it must not be taken for the server of
  // the deleted one.
  const int fresh = Connect();
  Open();
  Select(0);
  Button("btnDelete")->click();
  EXPECT_FALSE(Closed(server));
  EXPECT_FALSE(Closed(fresh));
  // Both connections are still there: bob's server and the one that has not logged in.
  EXPECT_EQ(R().ConnectedCount(), 2);
  EXPECT_FALSE(HasAccount("alice"));
  EXPECT_TRUE(HasAccount("bob"));
}

TEST_F(AccountsDialogTest, AnAccountThatVanishedIsNeitherEditedNorDeletedInsteadOfAnother) {
  AddAccount("alice");
  AddAccount("bob");
  AddAccount("carol");
  Open();

  for (const char* button : {"btnEdit", "btnDelete"}) {
    SCOPED_TRACE(button);
    // Row 0 is alice in both rounds. The list does not notice the deletions that follow, so the
    // row stays selected.
    Select(0);
    // A remote operator's delete-all empties the table behind the snapshot
    // but for bob; the cursor rests on bob.
    for (const char* user : {"alice", "carol"}) {
      // carol is gone after the first round and is not added again, so the second finds just alice
      // to delete.
      if (!HasAccount(user)) continue;
      Store().SeekUser(user);
      Store().Delete();
    }
    Store().SeekUser("bob");
    // Drops the message of the round before; the check below expects exactly one.
    dialogs_.messages.clear();
    Button(button)->click();
    EXPECT_EQ(dialogs_.messages, std::vector<QString>({QString::fromLatin1(kAccountGone)}));
    EXPECT_TRUE(dialogs_.shown.empty());  // no editor opened
    EXPECT_TRUE(HasAccount("bob"));
    // bob is the row under the cursor, so an edit or delete without a new seek would hit him. One
    // row left shows that he was spared.
    EXPECT_EQ(Store().RecordCount(), 1);
    EXPECT_EQ(Listed(), QStringList({"bob"}));
    ExpectSelectionButtons(false);
    AddAccount("alice");  // for the next round
    // The store has alice again but the open list does not know it; without this refill row 0
    // would be bob.
    list_->ListAccounts();
  }
}

TEST_F(AccountsDialogTest, TheWholePathFromTheMainWindowMenu) {
  AddAccount("alice", "secret", "Old");
  EXPECT_EQ(Window().CurrentEditorMode(), EditorMode::New);  // at start

  // Accounts > Edit; in the list, Edit alice; in the editor, rename; back in
  // the list, Add New and Cancel; Close.
  dialogs_.Then([this](QDialog& accounts) {
    auto* list = accounts.findChild<ListBox*>("lstAccounts");
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualItemRect(list->item(0)).center());
    accounts.findChild<QPushButton*>("btnEdit")->click();
    EXPECT_EQ(Window().CurrentEditorMode(), EditorMode::Edit);
    // The refill after the edit has cleared the selection, which Add New does not need.
    accounts.findChild<QPushButton*>("btnNew")->click();
    EXPECT_EQ(Window().CurrentEditorMode(), EditorMode::New);
    accounts.findChild<QPushButton*>("btnOk")->click();
  });
  dialogs_.Then([](QDialog& editor) {
    editor.findChild<QLineEdit*>("txtName")->setText("Renamed");
    editor.findChild<QPushButton*>("btnOk")->click();
  });
  dialogs_.Then([](QDialog& editor) { editor.findChild<QPushButton*>("btnCancel")->click(); });

  // Returns after the list has closed, so the results can be read at once.
  Control<QAction>("mnuAccountsEdit")->trigger();
  EXPECT_EQ(dialogs_.shown, QStringList({"frmAccounts", "frmAccount", "frmAccount"}));
  EXPECT_EQ(Field("alice", TextColumn::Name), "Renamed");
  EXPECT_EQ(Store().RecordCount(), 1);
  // The mode lives on for the run: the last opening set it.
  EXPECT_EQ(Window().CurrentEditorMode(), EditorMode::New);
}

TEST_F(AccountsDialogTest, BothDialogsBelongToTheirOpenerAndKeepTheirTitles) {
  AddAccount("alice");
  // frmAccounts is owned by the main window, frmAccount by frmAccounts; both
  // are modal dialogs with a title bar and no close, minimise or maximise
  // button.
  auto expectOwned = [](QDialog& dialog, QWidget* owner, const char* title) {
    SCOPED_TRACE(title);
    EXPECT_EQ(dialog.parentWidget(), owner);
    EXPECT_EQ(dialog.windowType(), Qt::Dialog);
    EXPECT_EQ(dialog.windowTitle(), title);
    const Qt::WindowFlags flags = dialog.windowFlags();
    EXPECT_TRUE(flags & Qt::WindowTitleHint);
    EXPECT_FALSE(flags & (Qt::WindowCloseButtonHint | Qt::WindowMinMaxButtonsHint));
    EXPECT_TRUE(dialog.isModal());
    // Qt gives the innermost modal window here: the list while it is alone, the editor once it is
    // opened on top.
    EXPECT_EQ(QApplication::activeModalWidget(), &dialog);
  };
  // Filled by the first script and read by the second, hence the capture by reference. The list is
  // still open at that point, so the pointer is valid.
  QDialog* accountsSeen = nullptr;
  dialogs_.Then([&](QDialog& accounts) {
    accountsSeen = &accounts;
    expectOwned(accounts, &Window(), "Accounts List");
    accounts.findChild<QPushButton*>("btnNew")->click();
    accounts.findChild<QPushButton*>("btnOk")->click();
  });
  dialogs_.Then([&](QDialog& editor) {
    expectOwned(editor, accountsSeen, "Add Server Account");
    editor.findChild<QPushButton*>("btnCancel")->click();
  });
  Control<QAction>("mnuAccountsEdit")->trigger();
  EXPECT_EQ(dialogs_.shown, QStringList({"frmAccounts", "frmAccount"}));
}

}  // namespace
}  // namespace halvenport::test
