// frmMain: the operator window. It lists the logged-in game servers, sends
// them messages and Add God requests, disconnects them, writes one server's
// details to "temp.txt", toggles Allow New Accounts and opens the account
// list. It also owns ClientTimer, the 10 ms timer of liveness supervision.
//
// It is the registry's ConsoleView: the registry writes the caption,
// lblStatus and the server list through it.
//
// Message controls (txtMessage, btnSend, btnSendAll) have three states:
//   Idle           all disabled, txtMessage light grey: at start, and
//                  whenever the server list becomes empty;
//   Ready          all enabled, txtMessage white: an entry was selected;
//   Selection lost btnSend disabled, the others as in Ready: the selected
//                  entry was removed while others remain.
#pragma once

#include <QMainWindow>
#include <functional>
#include <optional>
#include <string>

#include "console/EditorMode.h"
#include "registry/ConsoleCommands.h"
#include "registry/ConsoleView.h"

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QTimer;

namespace halvenport {

class Dialogs;
class ListBox;

inline constexpr const char* kDetailsFileName = "temp.txt";
// Shown when a message or an Add God answer holds a character that cannot
// go on the wire; nothing is sent.
inline constexpr const char* kTextNot1252 =
    "This text cannot be sent: it holds characters outside the Windows-1252 character set.";

class MainWindow final : public QMainWindow, public ConsoleView {
  Q_OBJECT

 public:
  // Loading the window starts ClientTimer. `onUnload` runs once when the
  // window is closed (File > Exit or the close box), before it goes.
  MainWindow(ConsoleCommands& registry, Dialogs& dialogs, std::function<void()> onUnload,
             QWidget* parent = nullptr);
  ~MainWindow() override;

  // ConsoleView
  void SetCaption(const std::string& caption) override;
  void SetStatus(const std::string& status) override;
  void AppendServer(const std::string& user) override;
  void RemoveServer(const std::string& user) override;
  bool AllowNewAccounts() const override;
  void SetAllowNewAccounts(bool allow) override;

  // The run's EditorMode, which the account list sets before it opens the
  // editor.
  EditorMode CurrentEditorMode() const { return editorMode_; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildControls();
  void BuildMenus();
  void FixStatusWidth();
  // Shows the caption and status text set since the last tick.
  void ShowPendingTexts();
  void EnterIdle();
  void EnterReady();

  // The selected entry's user name in 1252 bytes; empty when none.
  std::string SelectedUser() const;
  // The text of txtMessage in 1252 bytes; none, after telling the
  // operator, when 1252 cannot hold it.
  std::optional<std::string> MessageText();

  void Send();
  void SendAll();
  void WriteServerDetails();
  void PopUpServerMenu(const QPoint& globalPos);
  void AddGod();
  void Disconnect();
  void EditAccounts();

  ConsoleCommands& registry_;
  Dialogs& dialogs_;
  std::function<void()> onUnload_;
  bool unloaded_ = false;
  bool placed_ = false;
  EditorMode editorMode_ = EditorMode::New;

  ListBox* lstServers_ = nullptr;
  QLineEdit* txtMessage_ = nullptr;
  QPushButton* btnSend_ = nullptr;
  QPushButton* btnSendAll_ = nullptr;
  QLabel* lblStatus_ = nullptr;
  QTimer* clientTimer_ = nullptr;
  QAction* mnuAccountsNew_ = nullptr;
  QMenu* mnuServer_ = nullptr;

  std::string pendingCaption_;
  std::string pendingStatus_;
  bool captionPending_ = false;
  bool statusPending_ = false;
};

}  // namespace halvenport
