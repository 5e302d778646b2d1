// frmMain: the operator window. It lists the logged-in game servers, sends
// them messages and Add God requests, disconnects them, writes one server's
// details to "temp.txt", toggles Allow New Accounts and opens the account
// list. It also owns ClientTimer, the 10 ms timer of liveness supervision.
//
// It is the registry's ConsoleView: the registry writes the caption,
// lblStatus and the server list through it.
#pragma once

#include <QMainWindow>
#include <functional>

#include "registry/ConsoleView.h"

class QListWidget;
class QLineEdit;
class QPushButton;
class QLabel;
class QAction;
class QMenu;
class QTimer;

namespace halvenport {

class Registry;
class Dialogs;

class MainWindow final : public QMainWindow, public ConsoleView {
  Q_OBJECT

 public:
  // Loading the window starts ClientTimer. `onUnload` runs once when the
  // window is closed (File > Exit or the close box), before it goes.
  MainWindow(Registry& registry, Dialogs& dialogs, std::function<void()> onUnload,
             QWidget* parent = nullptr);
  ~MainWindow() override;

  // ConsoleView
  void SetCaption(const std::string& caption) override;
  void SetStatus(const std::string& status) override;
  void AppendServer(const std::string& user) override;
  void RemoveServer(const std::string& user) override;
  bool AllowNewAccounts() const override;
  void SetAllowNewAccounts(bool allow) override;

 protected:
  void closeEvent(QCloseEvent* event) override;

  // (the console helper fills in the rest)
};

}  // namespace halvenport
