// The fixture of the console's widget tests: a real registry on fake
// sockets and a fake clock, an in-memory account store, the real main
// window shown on the offscreen platform, and fake boxes. Each test runs in
// a temporary working directory of its own (for "temp.txt").
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QKeyEvent>
#include <QListWidget>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "accounts/AccountStore.h"
#include "console/ListBox.h"
#include "console/MainWindow.h"
#include "passwords/PasswordHash.h"
#include "registry/Registry.h"
#include "settings/OperatorCredentials.h"
#include "tests/console/FakeDialogs.h"
#include "testsupport/AccountRows.h"
#include "testsupport/FakePasswordWork.h"
#include "testsupport/FakeSocketLayer.h"
#include "testsupport/WireBytes.h"

namespace halvenport::test {

inline const std::string kOperatorUser = "ADMIN";
inline const std::string kOperatorPassword = "SECRET";

inline QString Q(const char* utf8) { return QString::fromUtf8(utf8); }

// A double click as the window system delivers it: press, release, double
// click, release (QTest::mouseDClick sends the third event only).
inline void DoubleClick(QListWidget* list, int row) {
  const QPoint at = list->visualItemRect(list->item(row)).center();
  QTest::mousePress(list->viewport(), Qt::LeftButton, {}, at);
  QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, at);
  QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
  QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, at);
}

// Types `text` into `widget` one key event per character, as a keyboard
// with those characters would (QTest::keyClicks knows only ASCII keys).
inline void Type(QWidget* widget, const QString& text) {
  for (const QChar c : text) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
    QApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
    QApplication::sendEvent(widget, &release);
  }
}

// Pastes `text` into `widget` with Ctrl+V, through the clipboard.
inline void Paste(QWidget* widget, const QString& text) {
  QApplication::clipboard()->setText(text);
  QTest::keyClick(widget, Qt::Key_V, Qt::ControlModifier);
}

class ConsoleTest : public ::testing::Test {
 protected:
  ConsoleTest()
      : clock_(1000000),
        store_(AccountStore::OpenInMemory(PasswordCost::Minimal())),
        registry_(RegistryEdition::Halvenport1, sockets_, clock_, *store_, passwords_,
                  OperatorCredentials(kOperatorUser,
                                      HashPassword(kOperatorPassword, PasswordCost::Minimal())),
                  clock_.Now()) {
    previousDir_ = QDir::currentPath();
    QDir::setCurrent(workDir_.path());
    window_ = std::make_unique<MainWindow>(registry_, dialogs_, [this] { ++unloads_; });
    registry_.AttachConsole(window_.get());
    registry_.ShowConnectedCount();
    window_->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
  }

  ~ConsoleTest() override {
    EXPECT_EQ(dialogs_.leftOpen, 0) << "a modal dialog was left open by its script";
    EXPECT_FALSE(store_->HasPending()) << "a pending row was left in the store";
    registry_.AttachConsole(nullptr);
    window_.reset();
    QDir::setCurrent(previousDir_);
  }

  MainWindow& Window() { return *window_; }
  Registry& R() { return registry_; }
  AccountStore& Store() { return *store_; }

  // A control of the main window by its object name.
  template <typename T>
  T* Control(const char* name) {
    T* found = window_->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
  }
  ListBox* Servers() { return Control<ListBox>("lstServers"); }

  // The caption and the status line show what the registry set at the next
  // tick of ClientTimer: waits for one whole tick.
  void WaitForTick() {
    QSignalSpy tick(Control<QTimer>("ClientTimer"), &QTimer::timeout);
    EXPECT_TRUE(tick.wait(5000)) << "ClientTimer did not tick";
  }

  // --- Accounts ---

  void AddAccount(const std::string& user, const std::string& password = "secret",
                  const std::string& name = "<untitled>", const std::string& description = "",
                  std::uint8_t official = 0, const std::string& url = "") {
    ASSERT_TRUE(AddAccountRow(Store(), user, password, name, description, official, url)) << user;
  }
  bool HasAccount(const std::string& user) { return HasAccountRow(Store(), user); }
  std::string Field(const std::string& user, TextColumn column) {
    Store().SeekUser(user);
    return Store().NoMatch() ? "<no row>" : Store().GetField(column);
  }

  // --- Peers, through the fake socket layer as the event loop would ---

  int Connect(const std::string& address = "192.0.2.10") {
    sockets_.QueueAccept(address);
    registry_.AdmitConnection();
    const SocketHandle handle = sockets_.LastAccepted();
    for (int slot = 1; slot <= kSlotCount; ++slot) {
      if (registry_.Slot(slot).InUse && registry_.Slot(slot).Socket == handle) {
        socketOf_[slot] = handle;
        return slot;
      }
    }
    ADD_FAILURE() << "not admitted";
    return 0;
  }
  // One read event; then every password job it started finishes.
  void Deliver(int slot, std::string bytes) {
    sockets_.Script(socketOf_.at(slot), std::move(bytes));
    registry_.ReadEvent(slot);
    passwords_.FinishAll(registry_);
  }
  // A game server logs in to its account (created first when missing); its
  // slot, with nothing yet on its wire.
  int LoginServer(const std::string& user, const std::string& address = "192.0.2.10") {
    if (!HasAccount(user)) AddAccount(user);
    const int slot = Connect(address);
    Deliver(slot, F(1, Nul({user, "secret"})));
    EXPECT_EQ(registry_.Slot(slot).Mode, SlotMode::Server) << user;
    Wire(slot);
    return slot;
  }
  int LoginOperator() {
    const int slot = Connect("192.0.2.200");
    Deliver(slot, F(2, Nul({kOperatorUser, kOperatorPassword})));
    EXPECT_EQ(registry_.Slot(slot).Mode, SlotMode::Operator);
    Wire(slot);
    return slot;
  }
  // What was sent to the connection last admitted into `slot` since the
  // last call.
  // SendCalls counts the calls since then too.
  std::string Wire(int slot) {
    FakeSocketLayer::Socket& socket = sockets_.At(socketOf_.at(slot));
    socket.sendCalls = 0;
    return std::exchange(socket.wire, std::string());
  }
  int SendCalls(int slot) { return sockets_.At(socketOf_.at(slot)).sendCalls; }
  bool Closed(int slot) { return sockets_.At(socketOf_.at(slot)).closed; }

  // --- The server list, by mouse ---

  QPoint EntryCentre(int row) {
    ListBox* list = Servers();
    return list->visualItemRect(list->item(row)).center();
  }
  void ClickEntry(int row) {
    QTest::mouseClick(Servers()->viewport(), Qt::LeftButton, {}, EntryCentre(row));
  }
  void RightClickEntry(int row) {
    QTest::mousePress(Servers()->viewport(), Qt::RightButton, {}, EntryCentre(row));
    QTest::mouseRelease(Servers()->viewport(), Qt::RightButton, {}, EntryCentre(row));
  }
  void DoubleClickEntry(int row) { DoubleClick(Servers(), row); }
  QStringList Entries() {
    QStringList out;
    for (int i = 0; i < Servers()->count(); ++i) out << Servers()->item(i)->text();
    return out;
  }

  FakeSocketLayer sockets_;
  FakeClock clock_;
  std::unique_ptr<AccountStore> store_;
  FakePasswordWork passwords_;
  Registry registry_;
  FakeDialogs dialogs_;
  int unloads_ = 0;

 private:
  QTemporaryDir workDir_;
  QString previousDir_;
  std::unique_ptr<MainWindow> window_;
  std::map<int, SocketHandle> socketOf_;
};

}  // namespace halvenport::test
