// Modal boxes and dialogs keep the registry running: while one is open,
// socket events and ClientTimer's ticks are still handled by its event loop.
// Also the real boxes behind the Dialogs seam.
#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "console/Dialogs.h"
#include "tests/console/ConsoleFixture.h"

namespace halvenport::test {
namespace {

using ModalEventsTest = ConsoleTest;

// A box or dialog that belongs to `owner`: a modal dialog window whose
// parent is the owner, so the window system keeps it with its owner.
void ExpectOwnedBy(const QWidget& box, const QWidget& owner) {
  EXPECT_EQ(box.parentWidget(), &owner);
  EXPECT_TRUE(box.isWindow());
  EXPECT_EQ(box.windowType(), Qt::Dialog);
  EXPECT_TRUE(box.windowFlags() & Qt::WindowTitleHint);
  EXPECT_EQ(box.windowModality(), Qt::ApplicationModal);
}

// Calls `until` every few milliseconds from a timer owned by `owner`, and
// `then` once it holds.
void WhenTrue(QObject* owner, std::function<bool()> until, std::function<void()> then) {
  auto* poll = new QTimer(owner);
  poll->setInterval(5);
  QObject::connect(poll, &QTimer::timeout, owner, [poll, until, then] {
    if (!until()) return;
    poll->stop();
    poll->deleteLater();
    then();
  });
  poll->start();
}

TEST_F(ModalEventsTest, ServersComeAndGoWhileTheAccountListIsOpen) {
  AddAccount("latecomer");
  const int silent = Connect();  // never logs in
  ASSERT_TRUE(R().Slot(silent).InUse);

  bool sawLogin = false;
  bool sawDrop = false;
  dialogs_.ThenAsync([&](QDialog& accounts) {
    // Half a minute of silence passes, and a game server connects and logs
    // in: both arrive as events of the dialog's own loop. Only ClientTimer
    // runs liveness supervision here.
    QTimer::singleShot(0, &accounts, [&] {
      clock_.Advance(31000);
      LoginServer("latecomer");
    });
    WhenTrue(
        &accounts, [&] { return Entries().contains("latecomer") && !R().Slot(silent).InUse; },
        [&] {
          sawLogin = true;
          sawDrop = true;
          accounts.findChild<QPushButton*>("btnOk")->click();
        });
  });
  Control<QAction>("mnuAccountsEdit")->trigger();

  EXPECT_TRUE(sawLogin);
  EXPECT_TRUE(sawDrop);
  EXPECT_EQ(Entries(), QStringList({"latecomer"}));
  EXPECT_TRUE(Closed(silent));
  EXPECT_EQ(Window().windowTitle(), "The Mirevale Server Registry [1]");
}

TEST_F(ModalEventsTest, TheRealMessageBoxIsTitledWithAnExclamationAndLetsTimersRun) {
  QtDialogs real;
  const int silent = Connect();
  QMessageBox* seen = nullptr;
  QTimer::singleShot(0, &Window(), [&] {
    seen = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(seen, nullptr);
    clock_.Advance(31000);
    WhenTrue(
        seen, [&] { return !R().Slot(silent).InUse; },
        [&] {
          EXPECT_EQ(seen->windowTitle(), "The Mirevale Server Registry");
          ExpectOwnedBy(*seen, Window());
          EXPECT_EQ(seen->text(), "Something to say");
          EXPECT_EQ(seen->icon(), QMessageBox::Warning);
          EXPECT_EQ(seen->buttons().size(), 1);
          EXPECT_EQ(seen->standardButtons(), QMessageBox::Ok);
          seen->button(QMessageBox::Ok)->click();
        });
  });
  real.Message(&Window(), "Something to say");
  EXPECT_NE(seen, nullptr);
  EXPECT_TRUE(Closed(silent));
}

TEST_F(ModalEventsTest, TheRealInputBoxGivesTheTextOnOkAndNothingOnCancel) {
  QtDialogs real;
  for (const bool ok : {true, false}) {
    SCOPED_TRACE(ok ? "OK" : "Cancel");
    QTimer::singleShot(0, &Window(), [&] {
      auto* box = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
      ASSERT_NE(box, nullptr);
      EXPECT_EQ(box->windowTitle(), "Add God");
      ExpectOwnedBy(*box, Window());
      EXPECT_EQ(box->labelText(), "Enter User Name:");
      EXPECT_EQ(box->textValue(), "");
      QLineEdit* line = box->findChild<QLineEdit*>();
      line->setFocus();
      Type(line, Q("\u03a9Merlin"));  // the Omega key is refused
      EXPECT_EQ(line->text(), "Merlin");
      auto* buttons = box->findChild<QDialogButtonBox*>();
      ASSERT_NE(buttons, nullptr);
      buttons->button(ok ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)->click();
    });
    const QString answer = real.Input(&Window(), "Enter User Name:", "Add God");
    EXPECT_EQ(answer, ok ? QString("Merlin") : QString());
  }
}

}  // namespace
}  // namespace halvenport::test
