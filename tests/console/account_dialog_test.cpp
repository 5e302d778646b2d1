// frmAccount, the account editor, tested as a dialog object: its load in
// both modes, the limits and the focus order of its boxes, the tests of Ok
// with their three messages, writing the row, and what it does when the
// store fails or the account vanished while it was open.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <optional>

#include "console/AccountDialog.h"
#include "console/EditorMode.h"
#include "console/LimitedTextEdit.h"
#include "console/QtText.h"
#include "tests/console/ConsoleFixture.h"

namespace halvenport::test {
namespace {

// The tests drive a real AccountDialog: Open builds and shows it, boxes are found by object name
// and filled by setText or by keys, and the buttons are clicked. What happened is then read from
// three places: the messages gathered in dialogs_, whether the dialog is still visible, and the
// row in the store. Test and dialog share the store's one cursor, so SeekUser comes before
// GetField, CheckPassword or Delete. A second Open replaces the first dialog, which is how one
// test can edit, save and look again.
const QColor kLightGrey(192, 192, 192);

class AccountDialogTest : public ConsoleTest {
 protected:
  // The dialog goes while the fixture's window, store and dialogs_ still exist. It is a child of
  // Window() but lives inside the optional, so a window destroyed first would delete an object
  // that was not made with new.
  ~AccountDialogTest() override { editor_.reset(); }

  // Loads the editor in `mode`; in Edit mode on `user`, sought first as the
  // account list does.
  AccountDialog& Open(EditorMode mode, const std::string& user = {}) {
    // Kept in the member, not just the parameter, so that the mode handed to the dialog lives as
    // long as the dialog does.
    mode_ = mode;
    if (mode == EditorMode::Edit) {
      // The constructor below takes no user name: the row to edit is the one under the store's
      // cursor, so the seek has to come first.
      Store().SeekUser(user);
      EXPECT_FALSE(Store().NoMatch()) << user;
    }
    // emplace destroys the former dialog before it builds the new one. Pointers got from Line or
    // Box before this call are dead afterwards and have to be fetched again.
    editor_.emplace(Store(), dialogs_, mode_, &Window());
    // show, unlike exec, returns at once, so the test itself plays the user without a nested event
    // loop.
    editor_->show();
    return *editor_;
  }
  // Finds a child by type and object name. A subclass matches too: the description box is a
  // LimitedTextEdit, yet Description gets it as a QPlainTextEdit.
  template <typename T>
  T* Box(const char* name) {
    T* found = editor_->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
  }
  QLineEdit* Line(const char* name) { return Box<QLineEdit>(name); }
  QPlainTextEdit* Description() { return Box<QPlainTextEdit>("txtDescription"); }
  // setText raises no key events and asks no validator, so the text arrives whole up to the box's
  // maxLength. It works on a disabled box as well, which matters for txtUser in Edit mode.
  void Fill(const char* user, const char* password, const char* again) {
    Line("txtUser")->setText(Q(user));
    Line("txtPassword1")->setText(Q(password));
    Line("txtPassword2")->setText(Q(again));
  }
  // click runs the connected handler before it returns, so messages and store can be read on the
  // next line.
  void ClickOk() { Box<QPushButton>("btnOk")->click(); }
  // A QDialog that was accepted or rejected is hidden, not destroyed, so visibility tells whether
  // it ended and result() can still be read from editor_.
  bool StillOpen() { return editor_->isVisible(); }
  // The one message shown since the last call, or empty text.
  QString TakeMessage() {
    EXPECT_LE(dialogs_.messages.size(), 1u);
    // back() on an empty vector is undefined, hence the choice. A null QString equals an empty
    // one, so it matches the rows whose expected message is empty.
    QString text = dialogs_.messages.empty() ? QString() : dialogs_.messages.back();
    // Emptied so that the next Ok in the same test is counted from zero.
    dialogs_.messages.clear();
    return text;
  }

  // Declared before editor_ and therefore destroyed after it.
  EditorMode mode_ = EditorMode::New;
  // Empty until the first Open; holds one dialog at a time.
  std::optional<AccountDialog> editor_;
};

TEST_F(AccountDialogTest, NewModeLoadsEmptyWithOfficialTicked) {
  AccountDialog& editor = Open(EditorMode::New);
  EXPECT_EQ(editor.objectName(), "frmAccount");
  EXPECT_EQ(editor.windowTitle(), "Add Server Account");
  for (const char* name : {"txtUser", "txtPassword1", "txtPassword2", "txtName", "txtUpdateURL"}) {
    EXPECT_EQ(Line(name)->text(), "") << name;
  }
  EXPECT_TRUE(Line("txtUser")->isEnabled());
  EXPECT_EQ(Description()->toPlainText(), "");
  EXPECT_TRUE(Box<QCheckBox>("chkOfficial")->isChecked());
  EXPECT_EQ(Box<QCheckBox>("chkOfficial")->text(), "Official");
  EXPECT_EQ(Box<QPushButton>("btnCancel")->text(), "Cancel");
  EXPECT_EQ(Box<QPushButton>("btnOk")->text(), "Ok");
}

// The limits are checked twice, first as properties of the boxes and then by typing past them,
// since a property alone does not show that keys are stopped.
TEST_F(AccountDialogTest, BoxesHaveTheirLimitsLabelsAndPasswordStars) {
  Open(EditorMode::New);
  const struct {
    const char* name;
    const char* label;
    int limit;
  } boxes[] = {{"txtUser", "User:", 15},
               {"txtPassword1", "Password:", 15},
               {"txtPassword2", "Password Again:", 15},
               {"txtName", "Name:", 50},
               {"txtUpdateURL", "Update URL:", 255}};
  for (const auto& b : boxes) {
    EXPECT_EQ(Line(b.name)->maxLength(), b.limit) << b.name;
    bool labelled = false;
    for (QLabel* label : editor_->findChildren<QLabel*>()) {
      // A label is matched by its buddy and not by its place, so the text is proved to belong to
      // this very box. A box without a buddy label leaves labelled false.
      if (label->buddy() == Line(b.name)) labelled = label->text() == b.label;
    }
    EXPECT_TRUE(labelled) << b.name;
  }
  for (const char* name : {"txtPassword1", "txtPassword2"}) {
    QLineEdit* box = Line(name);
    EXPECT_EQ(box->echoMode(), QLineEdit::Password);
    // The style is asked with the box as its widget, so a style set for this box alone answers
    // too. The hint is a character code, here 42 for '*', where Qt's styles commonly give a round
    // dot.
    EXPECT_EQ(box->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, box), '*');
  }
  // QPlainTextEdit has no maxLength of its own; the limit of 50 comes from LimitedTextEdit.
  EXPECT_EQ(Box<LimitedTextEdit>("txtDescription")->MaxLength(), 50);
  EXPECT_EQ(Description()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);

  // Typing stops at the limit.
  Line("txtUser")->setFocus();
  // 20 keys go in and 15 letters stay; below, 60 keys leave 50.
  Type(Line("txtUser"), QString(20, QLatin1Char('u')));
  EXPECT_EQ(Line("txtUser")->text().size(), 15);
  Type(Description(), QString(60, QLatin1Char('d')));
  EXPECT_EQ(Description()->toPlainText().size(), 50);
}

// Follows Tab once round the whole dialog and compares the object names met on the way.
TEST_F(AccountDialogTest, FocusMovesDownTheFieldsThenCancelThenOk) {
  AccountDialog& editor = Open(EditorMode::New);
  editor.activateWindow();
  // Keyboard focus needs an active window, so the test waits for it and stops here if it does not
  // come.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&editor));
  Line("txtUser")->setFocus();
  ASSERT_EQ(editor.focusWidget(), Line("txtUser"));
  // Nine names for nine Tabs, the last one wrapping round to the start. txtDescription followed by
  // txtUpdateURL also shows that Tab leaves the text box, where a QPlainTextEdit by default would
  // insert a tab character.
  const QStringList expected = {"txtPassword1",   "txtPassword2", "txtName",
                                "txtDescription", "txtUpdateURL", "chkOfficial",
                                "btnCancel",      "btnOk",        "txtUser"};
  QStringList seen;
  for (int i = 0; i < expected.size(); ++i) {
    QTest::keyClick(editor.focusWidget(), Qt::Key_Tab);
    seen << editor.focusWidget()->objectName();
  }
  EXPECT_EQ(seen, expected);
}

// A plain QDialog rejects on Esc, and Enter clicks its default button. This one must do neither,
// so that a stray key neither loses nor saves an entry.
TEST_F(AccountDialogTest, EnterAndEscPressNothing) {
  Open(EditorMode::New);
  // Valid entries, so that an Ok pressed by mistake would really write the account and be caught
  // below.
  Fill("gooduser", "secret", "secret");
  for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
    QTest::keyClick(Line("txtName"), key);
    // Sent to the button as well, because a push button with autoDefault takes Enter as a click
    // even where a line edit would pass the key on.
    QTest::keyClick(Box<QPushButton>("btnCancel"), key);
    EXPECT_TRUE(StillOpen()) << key;
  }
  EXPECT_FALSE(HasAccount("gooduser"));
  EXPECT_TRUE(dialogs_.messages.empty());
}

TEST_F(AccountDialogTest, NameAndPasswordTests) {
  const QString bad = QString::fromLatin1(kBadNameOrPassword);
  const QString differ = QString::fromLatin1(kPasswordsDiffer);
  // The name and the first password are tested for length and characters before the two passwords
  // are compared. An empty second box therefore gives the message that they differ, not the one
  // for a bad password. The comparison ignores case: pw_3 matches PW_3, while secret and secreT2
  // differ by a character.
  const struct {
    const char* user;
    const char* password;
    const char* again;
    QString message;  // empty: the account is written
  } cases[] = {
      {"", "", "", bad},
      {"ab", "secret", "secret", bad},          // 2 characters
      {"abc", "secret", "secret", {}},          // 3 pass
      {"abc_DEF_123_xyz", "pw_3", "PW_3", {}},  // 15, passwords differ only in case
      {"ab c", "secret", "secret", bad},        // a space in the user name
      {" abc", "secret", "secret", bad},
      {"abc", "sec ret", "sec ret", bad},  // a space in the password
      {"ab-c", "secret", "secret", bad},
      {"abc", "se.cret", "se.cret", bad},
      {"caf\xc3\xa9", "secret", "secret", bad},  // an accented letter
      {"abc", "pw", "pw", bad},                  // a password of 2
      {"abc", "secret", "secreT2", differ},
      {"abc", "secret", "", differ},
      // The first character is not tested (see the editor): digits and
      // underscores may begin a user name or a password.
      {"1abc", "_secret", "_secret", {}},
      {"_abc", "9lives", "9lives", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.user) + " / " + c.password + " / " + c.again);
    Open(EditorMode::New);
    Fill(c.user, c.password, c.again);
    ClickOk();
    EXPECT_EQ(TakeMessage(), c.message);
    // One expected message settles three results: with a text the dialog stays open and no account
    // exists, without one it closes and the account is there.
    EXPECT_EQ(StillOpen(), !c.message.isEmpty());
    // The store is asked in 1252 bytes. value() would throw for a name without such a form; the
    // names in this table have one, the accented letter included.
    EXPECT_EQ(HasAccount(To1252(Q(c.user)).value()), c.message.isEmpty());
    if (c.message.isEmpty()) {
      // The row is removed again because abc returns in later cases. Left in place, it would make
      // the refused ones find an account that they did not write.
      Store().SeekUser(c.user);
      Store().Delete();
    }
  }
}

// Checks the path from boxes to columns: what is changed on the way (line breaks, character set,
// password) and what is left alone (case, spaces).
TEST_F(AccountDialogTest, NewAccountIsWrittenAsTypedAndOfficialUnlessCleared) {
  Open(EditorMode::New);
  Fill("Gryphon", "Secret1", "SECRET1");
  Line("txtName")->setText(Q(" Caf\u00e9 Realm "));
  Description()->setFocus();
  Type(Description(), "Line one");
  QTest::keyClick(Description(), Qt::Key_Return);  // Enter starts a new line
  Type(Description(), "Line two");
  Line("txtUpdateURL")->setText("http://example.org/patch");
  ClickOk();
  EXPECT_TRUE(dialogs_.messages.empty());
  EXPECT_FALSE(StillOpen());
  EXPECT_EQ(editor_->result(), QDialog::Accepted);

  // Sought in lower case and answered as Gryphon: the search ignores case while the column keeps
  // the letters as typed.
  EXPECT_EQ(Field("gryphon", TextColumn::User), "Gryphon");
  // The accented letter is U+00E9 in the box and the single byte E9 in the column.
  EXPECT_EQ(Field("gryphon", TextColumn::Name), " Caf\xE9 Realm ");  // not trimmed
  // The text box holds one line feed per break; the column gets CR LF.
  EXPECT_EQ(Field("gryphon", TextColumn::Description), "Line one\r\nLine two");
  EXPECT_EQ(Field("gryphon", TextColumn::UpdateURL), "http://example.org/patch");
  // GetField and CheckPassword read the row under the cursor, so it is placed explicitly.
  Store().SeekUser("gryphon");
  EXPECT_EQ(Store().GetField(ByteColumn::Official), 1);
  // Stored upper-cased as a hash: any letter case logs in.
  EXPECT_TRUE(Store().CheckPassword("secret1"));
  EXPECT_TRUE(Store().CheckPassword("SECRET1"));

  Open(EditorMode::New);
  Fill("plain", "secret", "secret");
  Box<QCheckBox>("chkOfficial")->setChecked(false);
  ClickOk();
  Store().SeekUser("plain");
  EXPECT_EQ(Store().GetField(ByteColumn::Official), 0);
  // A box left empty is written as an empty text.
  EXPECT_EQ(Store().GetField(TextColumn::Name), "");
}

// User names are unique without regard to case, so WYVERN collides with Wyvern. New mode must
// refuse it and not fall back to changing the old row.
TEST_F(AccountDialogTest, NewAccountWhoseNameExistsInAnotherCaseIsRefused) {
  AddAccount("Wyvern", "secret", "Kept");
  // The count would show a second row, the name at the end an overwritten one; both are needed to
  // prove that nothing was written.
  const long before = Store().RecordCount();
  Open(EditorMode::New);
  Fill("WYVERN", "other", "other");
  Line("txtName")->setText("Replaced?");
  ClickOk();
  EXPECT_EQ(TakeMessage(), kAccountExists);
  EXPECT_TRUE(StillOpen());
  EXPECT_EQ(Line("txtName")->text(), "Replaced?");  // everything as entered
  EXPECT_EQ(Store().RecordCount(), before);
  EXPECT_EQ(Field("wyvern", TextColumn::Name), "Kept");
}

// The row is sought as basilisk and shown as Basilisk, so the box is filled from the column and
// not from the search text.
TEST_F(AccountDialogTest, EditModeLoadsTheRowWithTheUserNameLocked) {
  AddAccount("Basilisk", "secret", "Stone Gaze", "Beware\r\nof eyes", 0, "http://b.example/");
  AccountDialog& editor = Open(EditorMode::Edit, "basilisk");
  EXPECT_EQ(editor.windowTitle(), "Add Server Account");
  EXPECT_FALSE(Line("txtUser")->isEnabled());
  EXPECT_EQ(Line("txtUser")->palette().color(QPalette::Base), kLightGrey);
  EXPECT_EQ(Line("txtUser")->text(), "Basilisk");
  // The store has a hash and no readable password, so both boxes start empty; on Ok, empty means
  // keep.
  EXPECT_EQ(Line("txtPassword1")->text(), "");
  EXPECT_EQ(Line("txtPassword2")->text(), "");
  EXPECT_EQ(Line("txtName")->text(), "Stone Gaze");
  // CR LF from the column becomes the single line feed that the text box uses.
  EXPECT_EQ(Description()->toPlainText(), "Beware\nof eyes");
  EXPECT_EQ(Line("txtUpdateURL")->text(), "http://b.example/");
  EXPECT_FALSE(Box<QCheckBox>("chkOfficial")->isChecked());
}

// Three rounds: both password boxes empty, one filled, both filled. Only the last may change the
// password.
TEST_F(AccountDialogTest, EditModeKeepsThePasswordUnlessOneIsTypedTwice) {
  AddAccount("Basilisk", "oldpass", "Stone Gaze", "", 1);
  Open(EditorMode::Edit, "Basilisk");
  Line("txtName")->setText("New Gaze");
  Box<QCheckBox>("chkOfficial")->setChecked(false);
  ClickOk();
  EXPECT_FALSE(StillOpen());
  Store().SeekUser("Basilisk");
  EXPECT_EQ(Store().GetField(TextColumn::Name), "New Gaze");
  EXPECT_EQ(Store().GetField(ByteColumn::Official), 0);
  EXPECT_TRUE(Store().CheckPassword("OLDPASS"));

  // Only the confirmation box filled: the password test fails.
  Open(EditorMode::Edit, "Basilisk");
  Line("txtPassword2")->setText("newpass");
  ClickOk();
  EXPECT_EQ(TakeMessage(), kBadNameOrPassword);
  EXPECT_TRUE(StillOpen());

  // The refused Ok left the dialog open with newpass still in the second box. NewPass differs from
  // it just in case, so this Ok is accepted.
  Line("txtPassword1")->setText("NewPass");
  ClickOk();
  EXPECT_TRUE(dialogs_.messages.empty());
  Store().SeekUser("Basilisk");
  EXPECT_TRUE(Store().CheckPassword("newpass"));
  EXPECT_FALSE(Store().CheckPassword("oldpass"));
}

// Ok tests the locked user name too, so a stored name that failed the test could no longer be
// edited at all.
TEST_F(AccountDialogTest, EditModeRunsTheNameTestOnTheStoredName) {
  // CreateAccount accepts a name beginning with a digit; it stays editable.
  AddAccount("7seas", "secret", "Sea");
  Open(EditorMode::Edit, "7seas");
  Line("txtName")->setText("Seven Seas");
  ClickOk();
  EXPECT_TRUE(dialogs_.messages.empty());
  EXPECT_EQ(Field("7seas", TextColumn::Name), "Seven Seas");
}

// A stored text may be longer than the 50 characters that typing allows. Loading must not cut it,
// and Ok without an edit must not rewrite it.
TEST_F(AccountDialogTest, ALongStoredDescriptionIsShownAndKeptWhole) {
  // 120 + 2 + 133 = 255 bytes; the break counts as two here and as one in the box, hence 254
  // shown.
  const std::string longText = std::string(120, 'a') + "\r\n" + std::string(133, 'b');
  ASSERT_EQ(longText.size(), 255u);
  AddAccount("Hydra", "secret", "Heads", longText);
  Open(EditorMode::Edit, "Hydra");
  EXPECT_EQ(Description()->toPlainText().size(), 254);  // CR LF shows as one break

  // Typing more is refused; Ok keeps it byte for byte.
  Description()->setFocus();
  Type(Description(), "zzz");
  EXPECT_EQ(Description()->toPlainText().size(), 254);
  ClickOk();
  EXPECT_EQ(Field("Hydra", TextColumn::Description), longText);

  // Shortening it is an edit, and is written.
  Open(EditorMode::Edit, "Hydra");
  Description()->setFocus();
  Description()->moveCursor(QTextCursor::End);
  QTest::keyClick(Description(), Qt::Key_Backspace);
  ClickOk();
  // Backspace takes the last b: 120 + 2 + 132 = 254 bytes. The shortened text is still far above
  // 50 and is written whole.
  EXPECT_EQ(Field("Hydra", TextColumn::Description), longText.substr(0, 254));
}

// The failure has to come from the store itself, after the editor's own tests have passed, so the
// text is built to outgrow its column only on writing.
TEST_F(AccountDialogTest, AStoreFailureIsShownAndLeavesNoPendingRow) {
  // A stored description with bare line feeds: once edited, every break is
  // written as CR LF, and 255 characters no longer fit the column.
  std::string text;
  while (text.size() < 255) text += std::string(4, 'x') + "\n";
  text.resize(255);
  AddAccount("Kraken", "secret", "Deep", text);
  Open(EditorMode::Edit, "Kraken");
  Description()->setFocus();
  Description()->moveCursor(QTextCursor::End);
  // The text is 51 groups of four x and a line feed. Removing the last feed leaves 204 letters and
  // 50 breaks, and with CR LF that makes 204 + 100 = 304 bytes.
  QTest::keyClick(Description(), Qt::Key_Backspace);
  ClickOk();
  // ASSERT, because the next line reads messages[0]. Only that there is a text is checked, not its
  // wording.
  ASSERT_EQ(dialogs_.messages.size(), 1u);
  EXPECT_FALSE(dialogs_.messages[0].isEmpty());
  EXPECT_TRUE(StillOpen());
  // The begun change has to be dropped when the write fails, while the dialog stays open for
  // another try.
  EXPECT_FALSE(Store().HasPending());
  EXPECT_EQ(Field("Kraken", TextColumn::Description), text);
}

TEST_F(AccountDialogTest, EditOfAnAccountDeletedMeanwhileWritesNoOtherRow) {
  AddAccount("Chimera", "secret", "Three");
  AddAccount("Griffin", "secret", "Wings");
  Open(EditorMode::Edit, "Chimera");
  // While the editor is open a remote operator's delete-all (here: a delete)
  // removes the row, and the cursor rests on another.
  Store().SeekUser("Chimera");
  Store().Delete();
  // The trap: the cursor now rests on a valid row, so a write without a new seek would succeed and
  // rename Griffin.
  Store().SeekUser("Griffin");
  Line("txtName")->setText("Overwritten?");
  ClickOk();
  EXPECT_EQ(TakeMessage(), kAccountGone);
  EXPECT_FALSE(StillOpen());
  // The dialog closes, since there is nothing left to edit, but as rejected because nothing was
  // saved.
  EXPECT_EQ(editor_->result(), QDialog::Rejected);
  EXPECT_FALSE(HasAccount("Chimera"));
  EXPECT_EQ(Field("Griffin", TextColumn::Name), "Wings");
  // One row left: the deleted account was not created again either.
  EXPECT_EQ(Store().RecordCount(), 1);
}

// The counterpart of the vanished account: the cursor has moved in the same way, but the row still
// exists, so Ok must find it and write there.
TEST_F(AccountDialogTest, OkSeeksTheRowAgainAfterTheCursorMoved) {
  AddAccount("Chimera", "secret", "Three");
  AddAccount("Griffin", "secret", "Wings");
  Open(EditorMode::Edit, "Chimera");
  Store().SeekUser("Griffin");  // the request handler moved the cursor
  Line("txtName")->setText("Four");
  ClickOk();
  EXPECT_EQ(Field("Chimera", TextColumn::Name), "Four");
  EXPECT_EQ(Field("Griffin", TextColumn::Name), "Wings");
}

TEST_F(AccountDialogTest, CancelWritesNothingInEitherMode) {
  AddAccount("Basilisk", "secret", "Stone Gaze");
  Open(EditorMode::New);
  // Valid entries, so that nothing but Cancel itself can be the reason that no account appears.
  Fill("newone", "secret", "secret");
  Box<QPushButton>("btnCancel")->click();
  EXPECT_FALSE(StillOpen());
  EXPECT_FALSE(HasAccount("newone"));

  Open(EditorMode::Edit, "Basilisk");
  Line("txtName")->setText("Changed");
  // A changed name and a matching new password are both pending here; name and password are then
  // checked separately.
  Fill("Basilisk", "newpass", "newpass");
  Box<QPushButton>("btnCancel")->click();
  Store().SeekUser("Basilisk");
  EXPECT_EQ(Store().GetField(TextColumn::Name), "Stone Gaze");
  EXPECT_TRUE(Store().CheckPassword("secret"));
  EXPECT_TRUE(dialogs_.messages.empty());
}

// The slot of a logged-in server shows the texts it had at login. The login must therefore come
// before the edit, and the slot is read after it.
TEST_F(AccountDialogTest, EditingDoesNotChangeWhatALoggedInServerShows) {
  AddAccount("Basilisk", "secret", "Stone Gaze", "Old words");
  const int slot = LoginServer("Basilisk");
  Open(EditorMode::Edit, "Basilisk");
  Line("txtName")->setText("Renamed");
  ClickOk();
  EXPECT_EQ(R().Slot(slot).Name, "Stone Gaze");
  EXPECT_EQ(R().Slot(slot).Description, "Old words");
}

TEST_F(AccountDialogTest, EveryBoxRefusesTextOutside1252AsTypedOrPasted) {
  Open(EditorMode::New);
  for (const char* name :
       {"txtUser", "txtPassword1", "txtPassword2", "txtName", "txtUpdateURL", "txtDescription"}) {
    SCOPED_TRACE(name);
    // Fetched as QWidget so that one loop can serve the five line edits and the text box.
    QWidget* box = Box<QWidget>(name);
    box->setFocus();
    // Reads either kind of box. The static_cast holds because the one name in the list that is not
    // a QLineEdit is txtDescription. In the password boxes text() gives the real letters, not the
    // stars.
    auto text = [box] {
      if (auto* line = qobject_cast<QLineEdit*>(box)) return line->text();
      return static_cast<QPlainTextEdit*>(box)->toPlainText();
    };
    // Keys arrive one at a time, so just the Omega is lost and the letters around it stay.
    Type(box, Q("ab\u03a9c"));  // the Omega key is refused
    EXPECT_EQ(text(), "abc");
    // A paste is judged as a whole: mega would fit 1252 but is refused along with its Omega. The
    // next one does the same with an x before a character that takes two UTF-16 units.
    Paste(box, Q("\u03a9mega"));  // refused whole
    Paste(box, Q("x\U0001F600"));
    EXPECT_EQ(text(), "abc");
    Paste(box, Q("\u00e9"));  // é is 1252
    EXPECT_EQ(text(), Q("abc\u00e9"));
  }
}

TEST_F(AccountDialogTest, OkWritesNothingThatHasNo1252Form) {
  AddAccount("Gryphon", "secret", "Old name", "Old words", 0, "http://old");
  // Text put in without the keyboard passes no validator; Ok catches it.
  const struct {
    const char* box;
    QString message;
  } cases[] = {
      {"txtName", QString::fromLatin1(kFieldNot1252)},
      {"txtUpdateURL", QString::fromLatin1(kFieldNot1252)},
      {"txtDescription", QString::fromLatin1(kFieldNot1252)},
      {"txtPassword1", QString::fromLatin1(kBadNameOrPassword)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.box);
    Open(EditorMode::Edit, "Gryphon");
    if (QString(c.box) == "txtDescription") {
      Description()->setPlainText(Q("\u03a9mega"));
      // Keys would have marked the document as modified. The mark is set by hand here so that Ok
      // takes the text for an edit and not for the stored description left as it was.
      Description()->document()->setModified(true);
    } else {
      Line(c.box)->setText(Q("\u03a9mega"));
      // Both boxes get the same text, so that the message cannot come from a difference between
      // them.
      if (QString(c.box) == "txtPassword1") Line("txtPassword2")->setText(Q("\u03a9mega"));
    }
    ClickOk();
    EXPECT_EQ(TakeMessage(), c.message);
    EXPECT_TRUE(StillOpen());
    EXPECT_EQ(Field("Gryphon", TextColumn::Name), "Old name");
    EXPECT_EQ(Field("Gryphon", TextColumn::Description), "Old words");
    EXPECT_EQ(Field("Gryphon", TextColumn::UpdateURL), "http://old");
    EXPECT_TRUE(Store().CheckPassword("SECRET"));
  }
}

TEST_F(AccountDialogTest, EditModeShowsTheStartOfLongFields) {
  // Filled from the store, a box whose cursor sat at the end would show the
  // tail of a text longer than it is wide.
  const std::string url = "http://example.org/" + std::string(236, 'u');
  const std::string description = "First line\r\n" + std::string(200, 'd');
  AddAccount("Gryphon_Of_Ash", "secret", std::string(50, 'N'), description, 0, url);
  Open(EditorMode::Edit, "Gryphon_Of_Ash");
  for (const char* box : {"txtUser", "txtName", "txtUpdateURL"}) {
    SCOPED_TRACE(box);
    // QLineEdit::setText leaves the cursor at the end, so the editor has to move it back after
    // loading.
    EXPECT_EQ(Line(box)->cursorPosition(), 0);
  }
  EXPECT_EQ(Line("txtUpdateURL")->text().size(), 255);
  EXPECT_EQ(Description()->textCursor().position(), 0);
}

TEST_F(AccountDialogTest, IsFixedSizeWithoutCloseBoxAndCentred) {
  AccountDialog& editor = Open(EditorMode::New);
  // Equal minimum and maximum sizes are what makes a Qt window fixed.
  EXPECT_EQ(editor.minimumSize(), editor.maximumSize());
  const Qt::WindowFlags flags = editor.windowFlags();
  EXPECT_FALSE(flags & Qt::WindowCloseButtonHint);
  EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
  const QPoint centre = editor.screen()->availableGeometry().center();
  // The frame is measured, title bar included, against the part of the screen that windows may
  // use. Two pixels are allowed because centres are rounded to whole numbers.
  EXPECT_LE((editor.frameGeometry().center() - centre).manhattanLength(), 2);
}

}  // namespace
}  // namespace halvenport::test
