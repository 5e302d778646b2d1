// frmMain driven through its real widgets: the message controls' states,
// Send, Send All and Enter, the pop-up menu, Add God, Disconnect, the
// details file, Allow New Accounts, and closing.
#include <QAction>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include "console/MainWindow.h"
#include "protocol/Messages.h"
#include "tests/console/ConsoleFixture.h"

namespace halvenport::test {
namespace {

// Each test logs fake servers and operators in through the fixture, works the real widgets, and
// then compares what was sent on the fake sockets, the dialogs asked for and the state of the
// controls. Changes to the server list and the message controls are checked straight after the
// action, while the caption and status line are checked after WaitForTick. Wire and the send
// counts are read step by step: a later check expects just what was sent since the earlier one, so
// the order of the reads matters.
const QColor kLightGrey(192, 192, 192);
const QColor kWhite(255, 255, 255);

class MainWindowTest : public ConsoleTest {
 protected:
  QLineEdit* Message() { return Control<QLineEdit>("txtMessage"); }
  QPushButton* SendButton() { return Control<QPushButton>("btnSend"); }
  QPushButton* SendAllButton() { return Control<QPushButton>("btnSendAll"); }
  QMenu* ServerMenu() { return Control<QMenu>("mnuServer"); }
  QAction* Action(const char* name) { return Control<QAction>(name); }

  // Idle has no selection and every message control off. Ready has a selected server and
  // everything on. SelectionLost has servers listed but none selected, so the box and Send All
  // stay on and only Send is off.
  enum class State { Idle, Ready, SelectionLost };
  // Checks the whole row of the state table at once, so a control left behind by a transition
  // shows up. The box's background is compared as well as its enabled flag, because the grey is a
  // palette colour that has to be switched along with it.
  void ExpectState(State state) {
    const bool idle = state == State::Idle;
    EXPECT_EQ(Message()->isEnabled(), !idle);
    EXPECT_EQ(Message()->palette().color(QPalette::Base), idle ? kLightGrey : kWhite);
    EXPECT_EQ(SendButton()->isEnabled(), state == State::Ready);
    EXPECT_EQ(SendAllButton()->isEnabled(), !idle);
    // Ready does not check the index, because which row is selected depends on the test. Tests
    // that care compare SelectedIndex or SelectedText themselves.
    if (state != State::Ready) {
      EXPECT_EQ(Servers()->SelectedIndex(), -1);
    }
  }

  // Opened without the Text flag, so the \r\n line ends come back untouched. A missing file gives
  // "<no file>" rather than an empty string, so it cannot be mistaken for an empty file and is
  // readable in a failed comparison.
  std::string ReadDetails() {
    QFile file(QString::fromLatin1(kDetailsFileName));
    if (!file.open(QIODevice::ReadOnly)) return "<no file>";
    return file.readAll().toStdString();
  }
};

TEST_F(MainWindowTest, LoadsWithItsControlsCaptionAndFixedBorder) {
  MainWindow& w = Window();
  EXPECT_EQ(w.objectName(), "frmMain");
  EXPECT_EQ(w.windowTitle(), "The Mirevale Server Registry [0]");
  EXPECT_EQ(Control<QLabel>("Label1")->text(), "Servers Connected:");
  EXPECT_EQ(Control<QLabel>("Label2")->text(), "Server Message:");
  EXPECT_EQ(Control<QLabel>("lblStatus")->text(), "");
  EXPECT_EQ(SendButton()->text(), "Send");
  EXPECT_EQ(SendAllButton()->text(), "Send All");
  EXPECT_EQ(Servers()->count(), 0);
  EXPECT_EQ(Servers()->selectionMode(), QAbstractItemView::SingleSelection);
  ExpectState(State::Idle);
  EXPECT_FALSE(Action("mnuAccountsNew")->isChecked());
  EXPECT_FALSE(w.AllowNewAccounts());

  // Menus: File and Accounts in the bar; Server only as the pop-up.
  QStringList bar;
  for (QAction* a : w.menuBar()->actions()) bar << a->text();
  EXPECT_EQ(bar, QStringList({"&File", "&Accounts"}));
  EXPECT_EQ(Action("mnuFileExit")->text(), "E&xit");
  EXPECT_EQ(Action("mnuAccountsNew")->text(), "&Allow New Accounts");
  EXPECT_TRUE(Action("mnuAccountsNew")->isCheckable());
  EXPECT_EQ(Action("mnuAccountsEdit")->text(), "&Edit");
  EXPECT_EQ(ServerMenu()->title(), "&Server");
  EXPECT_EQ(Action("mnuServerAddGod")->text(), "&Add God");
  EXPECT_EQ(Action("mnuServerDisconnect")->text(), "&Disconnect");

  auto* timer = Control<QTimer>("ClientTimer");
  EXPECT_TRUE(timer->isActive());
  EXPECT_EQ(timer->interval(), 10);

  // Not resizable, no maximise button, minimise allowed, centred.
  EXPECT_EQ(w.minimumSize(), w.maximumSize());
  EXPECT_FALSE(w.windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(w.windowFlags() & Qt::WindowMinimizeButtonHint);
  const QPoint centre = w.screen()->availableGeometry().center();
  // The distance is the horizontal plus the vertical offset. Centres are whole pixels, so an odd
  // width or height can put them a pixel off on each axis, hence the allowance of 2.
  EXPECT_LE((w.frameGeometry().center() - centre).manhattanLength(), 2);

  // Top-left to bottom-right, as the operator reads them.
  const char* order[] = {"Label1", "lstServers", "Label2", "txtMessage", "lblStatus"};
  // Starts at 1 because each widget is compared with the one before it. The comparison is strict,
  // so two widgets on the same row would fail. geometry() is relative to the parent, so the names
  // listed must share one.
  for (std::size_t i = 1; i < std::size(order); ++i) {
    EXPECT_LT(Control<QWidget>(order[i - 1])->geometry().top(),
              Control<QWidget>(order[i])->geometry().top())
        << order[i];
  }
  EXPECT_LT(Message()->geometry().left(), SendButton()->geometry().left());
  EXPECT_LT(SendButton()->geometry().left(), SendAllButton()->geometry().left());
}

// A bare connection is enough to raise the count; no login is needed. Each change needs a tick
// before the caption is read.
TEST_F(MainWindowTest, CaptionCountsConnections) {
  const int a = Connect();
  WaitForTick();
  EXPECT_EQ(Window().windowTitle(), "The Mirevale Server Registry [1]");
  R().DropConnection(a, DropReason::PeerClosed);
  WaitForTick();
  EXPECT_EQ(Window().windowTitle(), "The Mirevale Server Registry [0]");
}

TEST_F(MainWindowTest, CaptionAndStatusShowTheLatestValuesOncePerTickWithoutALayout) {
  // Many changes between two ticks: the window shows the last of them, and
  // setting them lays nothing out again.
  QWidget* central = Window().centralWidget();
  auto* status = Control<QLabel>("lblStatus");
  const QRect before = status->geometry();
  const QSize windowSize = Window().size();
  int layoutRequests = 0;
  struct Counter : QObject {
    int* count;
    explicit Counter(int* c) : count(c) {}
    // Returning false lets every event go on to its widget, so counting does not alter the
    // behaviour being measured.
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::LayoutRequest) ++*count;
      return false;
    }
  } counter(&layoutRequests);
  // Both levels are watched because a layout request goes to the parent of the widget whose size
  // hint changed: the central widget for a label in it, the window for the central widget itself.
  central->installEventFilter(&counter);
  Window().installEventFilter(&counter);

  std::vector<int> admitted;
  for (int i = 0; i < 40; ++i) admitted.push_back(Connect());
  // Drops the first 15 of the 40 admitted, leaving 25. The caption must go from 0 straight to 25
  // at the tick, without showing 40 or any count between.
  for (int i = 0; i < 15; ++i) R().DropConnection(admitted[static_cast<std::size_t>(i)], DropReason::Console);
  EXPECT_EQ(Window().windowTitle(), "The Mirevale Server Registry [0]");  // not yet
  WaitForTick();
  EXPECT_EQ(Window().windowTitle(), "The Mirevale Server Registry [25]");
  EXPECT_EQ(status->text(), QString::fromStdString(R().AccessesPerHourText()));
  // Layout requests are posted, not delivered at once. Without emptying the queue here, the count
  // below could be 0 merely because they were still waiting.
  QCoreApplication::processEvents();
  EXPECT_EQ(layoutRequests, 0);
  EXPECT_EQ(status->geometry(), before);
  EXPECT_EQ(Window().size(), windowSize);
  central->removeEventFilter(&counter);
  Window().removeEventFilter(&counter);
}

TEST_F(MainWindowTest, MessageControlsFollowTheirStateTable) {
  LoginServer("alpha");
  LoginServer("beta");
  const int gamma = LoginServer("gamma");
  EXPECT_EQ(Entries(), QStringList({"alpha", "beta", "gamma"}));
  ExpectState(State::Idle);  // a list without a selection stays idle

  ClickEntry(2);
  ExpectState(State::Ready);

  // Removing an entry that is not selected changes nothing.
  R().DropConnection(R().FindServerSlot("alpha"), DropReason::PeerClosed);
  ExpectState(State::Ready);
  // Compared by text because the row has moved: with alpha gone, gamma is at row 1 instead of 2. A
  // selection kept by row number would now be wrong.
  EXPECT_EQ(Servers()->SelectedText(), "gamma");

  // Removing the selected entry while others remain: selection lost.
  R().DropConnection(gamma, DropReason::PeerClosed);
  ExpectState(State::SelectionLost);
  // Qt keeps the current row apart from the selection. It must be cleared too, as it is where the
  // arrow key below starts from.
  EXPECT_EQ(Servers()->currentRow(), -1);

  // Selecting again, here by the arrow keys, returns to Ready.
  Servers()->setFocus();
  QTest::keyClick(Servers(), Qt::Key_Down);
  ExpectState(State::Ready);
  EXPECT_EQ(Servers()->SelectedText(), "beta");

  // The list becoming empty returns to Idle.
  R().DropConnection(R().FindServerSlot("beta"), DropReason::PeerClosed);
  ExpectState(State::Idle);
  EXPECT_EQ(Servers()->count(), 0);
}

TEST_F(MainWindowTest, SelectionCannotBeClearedByControlClick) {
  LoginServer("alpha");
  ClickEntry(0);
  // In Qt's single selection mode a Ctrl+click on the selected row normally deselects it. Here it
  // must not, or the operator could reach SelectionLost without any server leaving.
  QTest::mouseClick(Servers()->viewport(), Qt::LeftButton, Qt::ControlModifier, EntryCentre(0));
  EXPECT_EQ(Servers()->SelectedIndex(), 0);
  ExpectState(State::Ready);
}

TEST_F(MainWindowTest, SendGoesToTheSelectedServerAsWindows1252) {
  const int alpha = LoginServer("alpha");
  const int beta = LoginServer("beta");
  ClickEntry(1);
  // In 1252, é (U+00E9) is byte E9 and € (U+20AC) is byte 80. The expected literal below is split
  // before the 5 because 5 is a hex digit and would otherwise be read as part of the \x80 escape.
  Type(Message(), Q("Caf\u00e9 \u20ac5"));
  SendButton()->click();
  // é and € are 1252 bytes.
  EXPECT_EQ(Wire(beta), F(reply::ServerMessage,
                          "Caf\xE9 \x80"
                          "5"));
  EXPECT_EQ(SendCalls(alpha), 0);
  EXPECT_EQ(Message()->text(), "");
  // Sending empties the box but keeps the selection, which is why the second click below reaches
  // beta again without another ClickEntry.
  EXPECT_EQ(Servers()->SelectedText(), "beta");

  // An empty box sends a message with no text.
  SendButton()->click();
  EXPECT_EQ(Wire(beta), F(reply::ServerMessage));
}

// Typing is checked key by key, so one refused character leaves the others. A paste is a single
// change, so one bad character refuses all of it. setText stands for text that gets past both
// checks and must be stopped by the send itself.
TEST_F(MainWindowTest, TextOutside1252IsRefusedAsTypedOrPastedAndNeverSentReplaced) {
  const int alpha = LoginServer("alpha");
  ClickEntry(0);
  Type(Message(), Q("\u03a9mega"));  // the Omega key is refused, the rest typed
  EXPECT_EQ(Message()->text(), "mega");
  Message()->clear();
  Paste(Message(), Q("\u03a9mega \U0001F600"));  // refused whole
  EXPECT_EQ(Message()->text(), "");
  Paste(Message(), Q("\u0152uvre \u2026"));  // Œ and … are 1252
  EXPECT_EQ(Message()->text(), Q("\u0152uvre \u2026"));
  SendButton()->click();
  EXPECT_EQ(Wire(alpha), F(reply::ServerMessage, "\x8Cuvre \x85"));

  // Text that reached the box without the keyboard is caught at the send:
  // a message, nothing on the wire, the text kept for the operator to mend.
  for (QPushButton* button : {SendButton(), SendAllButton()}) {
    SCOPED_TRACE(button->objectName().toStdString());
    Message()->setText(Q("\u03a9mega"));
    button->click();
    ASSERT_EQ(dialogs_.messages.size(), 1u);
    EXPECT_EQ(dialogs_.messages[0], QString::fromLatin1(kTextNot1252));
    // Emptied so that the second button is again expected to give exactly one message.
    dialogs_.messages.clear();
    EXPECT_EQ(sockets_.TotalSendCalls(), 0);
    EXPECT_EQ(Message()->text(), Q("\u03a9mega"));
  }
}

TEST_F(MainWindowTest, EnterSendsOnlyWhileSendIsEnabled) {
  const int alpha = LoginServer("alpha");
  LoginServer("beta");
  ClickEntry(0);
  Message()->setText("hello");
  QTest::keyClick(Message(), Qt::Key_Return);
  EXPECT_EQ(Wire(alpha), F(reply::ServerMessage, "hello"));
  EXPECT_EQ(Message()->text(), "");

  // A line feed (Ctrl+J) sends too.
  Message()->setText("again");
  // Built by hand so that the event carries a line feed as its text together with Ctrl and J.
  QKeyEvent lineFeed(QEvent::KeyPress, Qt::Key_J, Qt::ControlModifier, QStringLiteral("\n"));
  QApplication::sendEvent(Message(), &lineFeed);
  EXPECT_EQ(Wire(alpha), F(reply::ServerMessage, "again"));

  // The selected server leaves: Send is disabled, the box is not; Enter
  // sends nothing and keeps the text.
  R().DropConnection(alpha, DropReason::PeerClosed);
  ExpectState(State::SelectionLost);
  Message()->setText("still here");
  QTest::keyClick(Message(), Qt::Key_Return);
  // The total covers beta as well, so this also shows that the text does not fall through to a
  // server that is still connected.
  EXPECT_EQ(sockets_.TotalSendCalls(), 0);
  EXPECT_EQ(Message()->text(), "still here");
}

TEST_F(MainWindowTest, SendToAServerThatLeftSendsNothingAndEmptiesTheBox) {
  const int alpha = LoginServer("alpha");
  ClickEntry(0);
  // The server leaves without the list hearing of it (its entry stays).
  R().Slot(alpha).Mode = SlotMode::New;
  R().Slot(alpha).User.clear();
  Message()->setText("lost");
  SendButton()->click();
  EXPECT_EQ(SendCalls(alpha), 0);
  // Unlike text refused for its characters, or Enter while Send is disabled, a send to a server
  // that has gone still empties the box.
  EXPECT_EQ(Message()->text(), "");
}

TEST_F(MainWindowTest, MessageTextIsLimitedToOneFrame) {
  const int alpha = LoginServer("alpha");
  ClickEntry(0);
  EXPECT_EQ(Message()->maxLength(), kMaxMessageText);
  Message()->setText(QString(70000, QLatin1Char('m')));  // a paste is cut by the box
  EXPECT_EQ(Message()->text().size(), kMaxMessageText);
  SendButton()->click();
  const std::string wire = Wire(alpha);
  // The frame is two length bytes and 65535 bytes of body, the most a 16-bit length can state, so
  // both length bytes are FF. One body byte is the reply code, leaving 65534. This is an ASSERT
  // because the lines below index into the string.
  ASSERT_EQ(wire.size(), 2u + 65535u);
  // Cast because char may be signed, in which case the byte would compare as -1 and not as 0xFF.
  EXPECT_EQ(static_cast<unsigned char>(wire[0]), 0xFF);
  EXPECT_EQ(static_cast<unsigned char>(wire[1]), 0xFF);
  EXPECT_EQ(wire[2], static_cast<char>(reply::ServerMessage));
}

// Only slots logged in as servers are sent to: the operator and the connection that has not logged
// in get nothing. The selection on alpha neither narrows the send nor gives alpha a second copy.
TEST_F(MainWindowTest, SendAllReachesEveryServerOnceWhateverIsSelected) {
  const int alpha = LoginServer("alpha");
  const int beta = LoginServer("beta");
  const int op = LoginOperator();
  const int fresh = Connect();
  const int gamma = LoginServer("gamma");
  ClickEntry(0);
  Message()->setText("maintenance at noon");
  SendAllButton()->click();
  for (int slot : {alpha, beta, gamma}) {
    EXPECT_EQ(Wire(slot), F(reply::ServerMessage, "maintenance at noon")) << slot;
  }
  EXPECT_EQ(SendCalls(op), 0);
  EXPECT_EQ(SendCalls(fresh), 0);
  EXPECT_EQ(Message()->text(), "");

  // In Selection lost too.
  R().DropConnection(alpha, DropReason::PeerClosed);
  Message()->setText("x");
  SendAllButton()->click();
  EXPECT_EQ(Wire(beta), F(reply::ServerMessage, "x"));
  EXPECT_EQ(Wire(gamma), F(reply::ServerMessage, "x"));
}

TEST_F(MainWindowTest, RightClickPopsUpTheMenuForTheSelectedEntryOnly) {
  LoginServer("alpha");
  const int beta = LoginServer("beta");

  RightClickEntry(0);  // nothing selected: no menu
  EXPECT_FALSE(ServerMenu()->isVisible());
  EXPECT_EQ(Servers()->SelectedIndex(), -1);

  ClickEntry(1);
  RightClickEntry(0);  // on another entry: the menu, for the selected one
  EXPECT_TRUE(ServerMenu()->isVisible());
  // A right click does not move the selection, so the menu's actions apply to beta although the
  // pointer was on alpha. The Disconnect below confirms it.
  EXPECT_EQ(Servers()->SelectedText(), "beta");
  ServerMenu()->hide();

  Action("mnuServerDisconnect")->trigger();
  EXPECT_TRUE(Closed(beta));
  EXPECT_EQ(Entries(), QStringList({"alpha"}));
  EXPECT_FALSE(Closed(R().FindServerSlot("alpha")));
}

TEST_F(MainWindowTest, DisconnectWithoutASelectedServerDropsNothing) {
  const int alpha = LoginServer("alpha");
  // Triggered directly, because with nothing selected a right click would not open the menu. The
  // action has to check for a selection itself.
  Action("mnuServerDisconnect")->trigger();
  EXPECT_FALSE(Closed(alpha));
  EXPECT_EQ(R().ConnectedCount(), 1);
}

TEST_F(MainWindowTest, DisconnectTellsOperatorsAndLeavesTheOthers) {
  const int op = LoginOperator();
  const int alpha = LoginServer("alpha");
  const int beta = LoginServer("beta");
  ClickEntry(0);
  Action("mnuServerDisconnect")->trigger();
  EXPECT_TRUE(Closed(alpha));
  EXPECT_FALSE(Closed(beta));
  EXPECT_EQ(Wire(op), F(reply::ServerGone, "alpha"));
  ExpectState(State::SelectionLost);
}

TEST_F(MainWindowTest, AddGodAsksAndSendsToTheSelectedServer) {
  LoginServer("alpha");
  const int beta = LoginServer("beta");
  ClickEntry(1);
  // The answer is queued before the trigger, since the trigger returns only after the box has been
  // answered.
  dialogs_.answers.push_back(Q("Merl\u00edn"));
  Action("mnuServerAddGod")->trigger();
  ASSERT_EQ(dialogs_.inputs.size(), 1u);
  EXPECT_EQ(dialogs_.inputs[0].prompt, "Enter User Name:");
  EXPECT_EQ(dialogs_.inputs[0].title, "Add God");
  EXPECT_EQ(Wire(beta), F(reply::AddGod, "Merl\xEDn"));
  // With beta's message already read by Wire, a total of 0 shows that alpha was sent nothing.
  EXPECT_EQ(sockets_.TotalSendCalls(), 0);
}

TEST_F(MainWindowTest, AddGodRefusesAnAnswerOutside1252) {
  const int alpha = LoginServer("alpha");
  ClickEntry(0);
  dialogs_.answers.push_back(Q("\u03a9mega"));
  Action("mnuServerAddGod")->trigger();
  ASSERT_EQ(dialogs_.messages.size(), 1u);
  EXPECT_EQ(dialogs_.messages[0], QString::fromLatin1(kTextNot1252));
  EXPECT_EQ(SendCalls(alpha), 0);
}

TEST_F(MainWindowTest, AddGodSendsNothingOnCancelOrAnEmptyAnswer) {
  const int alpha = LoginServer("alpha");
  ClickEntry(0);
  Action("mnuServerAddGod")->trigger();  // Cancel gives empty text
  dialogs_.answers.push_back(QString());
  Action("mnuServerAddGod")->trigger();
  // Both triggers must have opened the box; otherwise sending nothing would prove little.
  EXPECT_EQ(dialogs_.inputs.size(), 2u);
  EXPECT_EQ(SendCalls(alpha), 0);
}

TEST_F(MainWindowTest, AddGodLooksTheServerUpAgainAfterTheBoxCloses) {
  const int alpha = LoginServer("alpha");
  ClickEntry(0);
  // While the box is open alpha logs out and another server takes its slot.
  int taker = 0;
  // Runs in the middle of the trigger, between the choice of server and the answer. It stands for
  // the events a real modal box goes on handling while it is open.
  dialogs_.whileInputOpen = [&] {
    R().DropConnection(alpha, DropReason::PeerClosed);
    taker = LoginServer("intruder");
  };
  dialogs_.answers.push_back("Merlin");
  Action("mnuServerAddGod")->trigger();
  // The test means something only if the slot number was reused. An action that kept the number
  // from before the box opened would send the name to intruder.
  ASSERT_EQ(taker, alpha);  // the same slot number, another server
  EXPECT_EQ(SendCalls(taker), 0);
  EXPECT_EQ(sockets_.TotalSendCalls(), 0);
}

// Alpha starts in slot 1. By the time it logs in again, other holds slot 2 and filler slot 1, so
// it must land elsewhere. The command has to follow the server's name, not its old slot.
TEST_F(MainWindowTest, AddGodFollowsTheServerToItsNewSlot) {
  const int alpha = LoginServer("alpha");
  ClickEntry(0);
  int again = 0;
  dialogs_.whileInputOpen = [&] {
    LoginServer("other");  // takes slot 2
    R().DropConnection(alpha, DropReason::PeerClosed);
    LoginServer("filler");  // takes slot 1
    again = LoginServer("alpha");
  };
  dialogs_.answers.push_back("Merlin");
  Action("mnuServerAddGod")->trigger();
  ASSERT_NE(again, alpha);
  EXPECT_EQ(Wire(again), F(reply::AddGod, "Merlin"));
}

TEST_F(MainWindowTest, DoubleClickWritesTheDetailsFileEachTimeAfresh) {
  AddAccount("alpha", "secret", "Caf\xE9 Mirevale", "Fast \x80 friendly", 1);
  AddAccount("beta", "secret", "Beta Realm", "", 0);
  const int alpha = LoginServer("alpha", "203.0.113.7");
  const int beta = LoginServer("beta", "203.0.113.8");
  R().Slot(alpha).PlayerCount = 212;
  R().Slot(beta).PlayerCount = 0;

  struct Case {
    int row;
    std::string expected;
  };
  const Case cases[] = {
      {0,
       "Server ID: alpha\r\nServer Name: Caf\xE9 Mirevale\r\n"
       "Server Description: Fast \x80 friendly\r\nIP Address: 203.0.113.7\r\n"
       "Current Player Count: 212\r\n*This is an official server*\r\n"},
      {1,
       "Server ID: beta\r\nServer Name: Beta Realm\r\nServer Description: \r\n"
       "IP Address: 203.0.113.8\r\nCurrent Player Count: 0\r\n"},
      {0, ""},  // filled in below: the first again
  };
  // The rows run 0, 1, 0. Beta's text is shorter than alpha's, so a file overwritten without being
  // cut would keep alpha's tail, and one appended to would hold both. An empty expected text
  // stands for that of the first case.
  for (const Case& c : cases) {
    DoubleClickEntry(c.row);
    EXPECT_EQ(Servers()->SelectedIndex(), c.row);
    EXPECT_EQ(ReadDetails(), c.expected.empty() ? cases[0].expected : c.expected) << c.row;
  }
  EXPECT_TRUE(dialogs_.messages.empty());
}

TEST_F(MainWindowTest, DoubleClickOnAServerThatLeftWritesNothing) {
  const int alpha = LoginServer("alpha");
  ClickEntry(0);
  R().Slot(alpha).Mode = SlotMode::New;  // gone, but its entry was not removed
  R().Slot(alpha).User.clear();
  DoubleClickEntry(0);
  EXPECT_FALSE(QFile::exists(QString::fromLatin1(kDetailsFileName)));
}

TEST_F(MainWindowTest, AFailureToWriteTheDetailsFileIsShownWithItsReason) {
  LoginServer("alpha");
  ASSERT_TRUE(QDir().mkdir(QString::fromLatin1(kDetailsFileName)));  // cannot be opened to write
  DoubleClickEntry(0);
  ASSERT_EQ(dialogs_.messages.size(), 1u);
  // The file by its full path in the working folder, then the reason.
  const QString prefix = "Unable to write the server details to \"" +
                         QDir::current().absoluteFilePath("temp.txt") + "\": ";
  EXPECT_TRUE(dialogs_.messages[0].startsWith(prefix)) << dialogs_.messages[0].toStdString();
  // The reason's wording depends on the system, so only its presence is checked.
  EXPECT_GT(dialogs_.messages[0].size(), prefix.size());
}

TEST_F(MainWindowTest, AllowNewAccountsIsTheTickOfItsMenuItem) {
  QAction* item = Action("mnuAccountsNew");
  item->trigger();
  EXPECT_TRUE(item->isChecked());
  EXPECT_TRUE(Window().AllowNewAccounts());

  // CreateAccount reads it.
  const int slot = Connect();
  // Creating an account also logs the connection in as that server: the slot is in Server mode and
  // listed with no separate login.
  Deliver(slot, F(0, Nul({"newbie", "pw"})));
  EXPECT_EQ(R().Slot(slot).Mode, SlotMode::Server);
  EXPECT_EQ(Entries(), QStringList({"newbie"}));

  item->trigger();
  EXPECT_FALSE(item->isChecked());
  const int refused = Connect();
  Deliver(refused, F(0, Nul({"other", "pw"})));
  // With the tick off, the connection is dropped rather than left open to try again.
  EXPECT_FALSE(R().Slot(refused).InUse);

  // OpenRegistration from a remote operator sets the tick.
  const int op = LoginOperator();
  // Goes the other way from the menu: the operator's message 13 sets the tick and 12 clears it, so
  // menu item and remote command share one setting.
  Deliver(op, F(13));
  EXPECT_TRUE(item->isChecked());
  Deliver(op, F(12));
  EXPECT_FALSE(item->isChecked());
}

TEST_F(MainWindowTest, StatusLineShowsTheAccessRate) {
  Connect();
  WaitForTick();
  EXPECT_TRUE(Control<QLabel>("lblStatus")->text().startsWith("Accesses/Hour = "));
}

TEST_F(MainWindowTest, FileExitAndTheCloseBoxRunShutdownOnce) {
  Action("mnuFileExit")->trigger();
  EXPECT_EQ(unloads_, 1);
  EXPECT_FALSE(Window().isVisible());
  // The timer must stop with the shutdown, so that no tick runs after it.
  EXPECT_FALSE(Control<QTimer>("ClientTimer")->isActive());
  // Shown again so that the second close starts from a visible window. The count staying at 1
  // shows that shutdown is not repeated.
  Window().show();
  Window().close();
  EXPECT_EQ(unloads_, 1);
}

TEST_F(MainWindowTest, TheCloseBoxRunsShutdown) {
  // As the window system's close box does: a close event the window accepts.
  QCloseEvent event;
  QApplication::sendEvent(&Window(), &event);
  EXPECT_TRUE(event.isAccepted());
  EXPECT_EQ(unloads_, 1);
}

}  // namespace
}  // namespace halvenport::test
