#include "console/MainWindow.h"

#include <QAction>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <optional>
#include <string_view>

#include "console/AccountsDialog.h"
#include "console/Colours.h"
#include "console/Dialogs.h"
#include "console/ListBox.h"
#include "console/QtText.h"
#include "console/WindowPlacement.h"

namespace halvenport {
namespace {

constexpr int kClientTimerInterval = 10;  // milliseconds

QAction* MenuItem(QObject* parent, const char* name, const char* caption) {
  auto* action = new QAction(QString::fromLatin1(caption), parent);
  action->setObjectName(QString::fromLatin1(name));
  return action;
}

// The carriage return or line feed that sends from txtMessage.
bool IsSendKey(const QKeyEvent& key) {
  if (key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter) return true;
  const QString text = key.text();
  return text == QStringLiteral("\r") || text == QStringLiteral("\n");
}

}  // namespace

MainWindow::MainWindow(ConsoleCommands& registry, Dialogs& dialogs, std::function<void()> onUnload,
                       QWidget* parent)
    : QMainWindow(parent), registry_(registry), dialogs_(dialogs), onUnload_(std::move(onUnload)) {
  setObjectName(QStringLiteral("frmMain"));
  setWindowTitle(QStringLiteral("Mirevale Server Registry"));
  // Fixed single border: minimise, no maximise.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);

  BuildControls();
  BuildMenus();
  EnterIdle();
  setFixedSize(sizeHint());
  FixStatusWidth();

  clientTimer_ = new QTimer(this);
  clientTimer_->setObjectName(QStringLiteral("ClientTimer"));
  clientTimer_->setInterval(kClientTimerInterval);
  connect(clientTimer_, &QTimer::timeout, this, [this] {
    registry_.LivenessSweep();
    ShowPendingTexts();
  });
  clientTimer_->start();
}

MainWindow::~MainWindow() = default;

void MainWindow::BuildControls() {
  auto* central = new QWidget(this);
  central->setObjectName(QStringLiteral("frmMainClient"));

  auto* label1 = new QLabel(QStringLiteral("Servers Connected:"), central);
  label1->setObjectName(QStringLiteral("Label1"));
  lstServers_ = new ListBox(central);
  lstServers_->setObjectName(QStringLiteral("lstServers"));
  auto* label2 = new QLabel(QStringLiteral("Server Message:"), central);
  label2->setObjectName(QStringLiteral("Label2"));
  txtMessage_ = new QLineEdit(central);
  txtMessage_->setObjectName(QStringLiteral("txtMessage"));
  // One 1252 byte per character at most, so a text that fits the box fits
  // one frame. (The box's own default limit would be 32767.)
  txtMessage_->setMaxLength(kMaxMessageText);
  Accept1252Only(*txtMessage_);
  btnSend_ = new QPushButton(QStringLiteral("Send"), central);
  btnSend_->setObjectName(QStringLiteral("btnSend"));
  btnSendAll_ = new QPushButton(QStringLiteral("Send All"), central);
  btnSendAll_->setObjectName(QStringLiteral("btnSendAll"));
  lblStatus_ = new QLabel(central);
  lblStatus_->setObjectName(QStringLiteral("lblStatus"));
  lblStatus_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  label1->setBuddy(lstServers_);
  label2->setBuddy(txtMessage_);

  // Sizes: a user name is at most 15 characters; the status line must hold
  // "Accesses/Hour = " and a nine-digit figure; the status line keeps its
  // height while it is still empty.
  const QFontMetrics metrics = fontMetrics();
  lstServers_->setMinimumSize(metrics.horizontalAdvance(QLatin1Char('W')) * 15 + 24,
                              metrics.lineSpacing() * 12 + 8);
  txtMessage_->setMinimumWidth(metrics.horizontalAdvance(QLatin1Char('x')) * 40);
  lblStatus_->setMinimumWidth(
      metrics.horizontalAdvance(QStringLiteral("Accesses/Hour = 360000000")) + 16);
  lblStatus_->setFixedHeight(metrics.height() + 2 * lblStatus_->frameWidth() + 4);

  auto* message = new QHBoxLayout;
  message->addWidget(txtMessage_, 1);
  message->addWidget(btnSend_);
  message->addWidget(btnSendAll_);

  auto* layout = new QVBoxLayout(central);
  layout->addWidget(label1);
  layout->addWidget(lstServers_, 1);
  layout->addSpacing(4);
  layout->addWidget(label2);
  layout->addLayout(message);
  layout->addSpacing(4);
  layout->addWidget(lblStatus_);
  setCentralWidget(central);

  setTabOrder(lstServers_, txtMessage_);
  setTabOrder(txtMessage_, btnSend_);
  setTabOrder(btnSend_, btnSendAll_);

  connect(lstServers_, &ListBox::EntrySelected, this, &MainWindow::EnterReady);
  connect(lstServers_, &QListWidget::itemDoubleClicked, this, &MainWindow::WriteServerDetails);
  connect(lstServers_, &ListBox::RightButtonDown, this, &MainWindow::PopUpServerMenu);
  connect(btnSend_, &QPushButton::clicked, this, &MainWindow::Send);
  connect(btnSendAll_, &QPushButton::clicked, this, &MainWindow::SendAll);
  txtMessage_->installEventFilter(this);
}

void MainWindow::BuildMenus() {
  QMenu* mnuFile = menuBar()->addMenu(QStringLiteral("&File"));
  mnuFile->setObjectName(QStringLiteral("mnuFile"));
  QAction* mnuFileExit = MenuItem(this, "mnuFileExit", "E&xit");
  mnuFile->addAction(mnuFileExit);
  connect(mnuFileExit, &QAction::triggered, this, &QWidget::close);

  QMenu* mnuAccounts = menuBar()->addMenu(QStringLiteral("&Accounts"));
  mnuAccounts->setObjectName(QStringLiteral("mnuAccounts"));
  // Its tick is the only storage of AllowNewAccounts; triggering it inverts
  // the tick.
  mnuAccountsNew_ = MenuItem(this, "mnuAccountsNew", "&Allow New Accounts");
  mnuAccountsNew_->setCheckable(true);
  mnuAccountsNew_->setChecked(false);
  QAction* mnuAccountsEdit = MenuItem(this, "mnuAccountsEdit", "&Edit");
  mnuAccounts->addAction(mnuAccountsNew_);
  mnuAccounts->addAction(mnuAccountsEdit);
  connect(mnuAccountsEdit, &QAction::triggered, this, &MainWindow::EditAccounts);

  // Never in the menu bar: the pop-up menu of lstServers.
  mnuServer_ = new QMenu(QStringLiteral("&Server"), this);
  mnuServer_->setObjectName(QStringLiteral("mnuServer"));
  QAction* mnuServerAddGod = MenuItem(this, "mnuServerAddGod", "&Add God");
  QAction* mnuServerDisconnect = MenuItem(this, "mnuServerDisconnect", "&Disconnect");
  mnuServer_->addAction(mnuServerAddGod);
  mnuServer_->addAction(mnuServerDisconnect);
  connect(mnuServerAddGod, &QAction::triggered, this, &MainWindow::AddGod);
  connect(mnuServerDisconnect, &QAction::triggered, this, &MainWindow::Disconnect);
}

// --- Message controls ---

void MainWindow::EnterIdle() {
  txtMessage_->setEnabled(false);
  SetBoxBackground(txtMessage_, kLightGrey);
  btnSend_->setEnabled(false);
  btnSendAll_->setEnabled(false);
}

void MainWindow::EnterReady() {
  btnSend_->setEnabled(true);
  btnSendAll_->setEnabled(true);
  txtMessage_->setEnabled(true);
  SetBoxBackground(txtMessage_, kWhite);
}

// --- ConsoleView ---

// The caption and the status line change with every admission and drop,
// thousands of times a second under load. They are kept here and shown at
// the next tick of ClientTimer, at most once per tick each: a person
// watching sees every change within 10 ms, and the registry's hot path
// never waits on the window system. A window not yet shown takes the text
// at once: start-up sets the caption before the window appears.
void MainWindow::SetCaption(const std::string& caption) {
  if (captionPending_ && caption == pendingCaption_) return;
  pendingCaption_ = caption;
  captionPending_ = true;
  if (!isVisible()) ShowPendingTexts();
}

void MainWindow::SetStatus(const std::string& status) {
  if (statusPending_ && status == pendingStatus_) return;
  pendingStatus_ = status;
  statusPending_ = true;
  if (!isVisible()) ShowPendingTexts();
}

void MainWindow::ShowPendingTexts() {
  if (captionPending_) {
    captionPending_ = false;
    setWindowTitle(ToQString(pendingCaption_));
  }
  if (statusPending_) {
    statusPending_ = false;
    lblStatus_->setText(ToQString(pendingStatus_));
  }
}

void MainWindow::FixStatusWidth() {
  // A label whose minimum and maximum sizes are equal never asks its
  // parent's layout to be done again when its text changes: a new figure
  // repaints the label alone. The width is the one the layout gives it
  // across the bottom of the fixed window: the central widget's width less
  // the layout's margins.
  QLayout* layout = centralWidget()->layout();
  const QMargins margins = layout->contentsMargins();
  const int width = layout->sizeHint().width() - margins.left() - margins.right();
  lblStatus_->setFixedWidth(std::max(width, lblStatus_->minimumWidth()));
}

void MainWindow::AppendServer(const std::string& user) { lstServers_->addItem(ToQString(user)); }

void MainWindow::RemoveServer(const std::string& user) {
  const QString text = ToQString(user);
  for (int index = 0; index < lstServers_->count(); ++index) {
    if (lstServers_->item(index)->text() != text) continue;  // letter case counts
    if (index == lstServers_->SelectedIndex()) btnSend_->setEnabled(false);
    lstServers_->RemoveAt(index);
    break;
  }
  if (lstServers_->count() == 0) EnterIdle();
}

bool MainWindow::AllowNewAccounts() const { return mnuAccountsNew_->isChecked(); }

void MainWindow::SetAllowNewAccounts(bool allow) { mnuAccountsNew_->setChecked(allow); }

// --- Commands ---

// The list's entries came from 1252 user names, so each has its 1252 form;
// a text without one could name no logged-in server, and empty text finds
// none either.
std::string MainWindow::SelectedUser() const {
  return To1252(lstServers_->SelectedText()).value_or(std::string());
}

// The box holds at most kMaxMessageText characters and each becomes one
// byte, so the text always fits one frame. Its validator refuses what 1252
// cannot hold as it is typed; text put in by other means is caught here.
std::optional<std::string> MainWindow::MessageText() {
  std::optional<std::string> text = To1252(txtMessage_->text());
  if (!text) dialogs_.Message(this, QString::fromLatin1(kTextNot1252));
  return text;
}

void MainWindow::Send() {
  const std::optional<std::string> text = MessageText();
  if (!text) return;  // nothing sent; the text stays for the operator to mend
  registry_.SendServerMessage(SelectedUser(), *text);
  txtMessage_->clear();
}

void MainWindow::SendAll() {
  const std::optional<std::string> text = MessageText();
  if (!text) return;
  registry_.SendServerMessageToAll(*text);
  txtMessage_->clear();
}

void MainWindow::WriteServerDetails() {
  const std::string user = SelectedUser();
  if (user.empty()) return;
  const std::optional<ServerDetails> found = registry_.DetailsOf(user);
  if (!found) return;
  const ServerDetails& s = *found;

  std::string details;
  auto line = [&details](std::string_view label, std::string_view value) {
    details.append(label).append(value).append("\r\n");
  };
  line("Server ID: ", s.User);
  line("Server Name: ", s.Name);
  line("Server Description: ", s.Description);
  line("IP Address: ", s.Address);
  line("Current Player Count: ", std::to_string(s.PlayerCount));
  if (s.Official) line("*This is an official server*", "");

  // Replaces any earlier file in the working folder; written and closed
  // within this command. A failure names the file by its full path, so the
  // operator knows which folder it concerns.
  const QString path = QDir::current().absoluteFilePath(QString::fromLatin1(kDetailsFileName));
  QFile file(path);
  const auto size = static_cast<qint64>(details.size());
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
      file.write(details.data(), size) != size || !file.flush()) {
    const QString reason = file.errorString();
    file.close();
    dialogs_.Message(this, QStringLiteral("Unable to write the server details to \"%1\": %2")
                               .arg(QDir::toNativeSeparators(path), reason));
  }
}

void MainWindow::PopUpServerMenu(const QPoint& globalPos) {
  if (lstServers_->SelectedIndex() < 0) return;
  mnuServer_->popup(globalPos);
}

void MainWindow::AddGod() {
  const std::string user = SelectedUser();
  const QString answer =
      dialogs_.Input(this, QStringLiteral("Enter User Name:"), QStringLiteral("Add God"));
  if (answer.isEmpty()) return;
  // The box refuses what 1252 cannot hold as it is typed; this catches
  // anything that came in otherwise.
  const std::optional<std::string> name = To1252(answer);
  if (!name) {
    dialogs_.Message(this, QString::fromLatin1(kTextNot1252));
    return;
  }
  if (name->size() > static_cast<std::size_t>(kMaxMessageText)) return;  // more than a frame holds
  // The box let events run: the server may have left, and its slot may
  // have been taken by another connection. The registry looks it up again.
  registry_.SendAddGod(user, *name);
}

void MainWindow::Disconnect() { registry_.DisconnectServer(SelectedUser()); }

void MainWindow::EditAccounts() {
  AccountsDialog accounts(registry_, dialogs_, editorMode_, this);
  dialogs_.ShowModal(accounts);
}

// --- Events ---

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == txtMessage_ && event->type() == QEvent::KeyPress &&
      IsSendKey(*static_cast<QKeyEvent*>(event))) {
    if (btnSend_->isEnabled()) Send();
    return true;
  }
  return QMainWindow::eventFilter(watched, event);
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // File > Exit and the close box both come here; the close is never
  // cancelled, and shutdown runs once.
  event->accept();
  if (unloaded_) return;
  unloaded_ = true;
  clientTimer_->stop();
  if (onUnload_) onUnload_();
}

void MainWindow::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (!placed_) {
    placed_ = true;
    CentreOnScreen(*this);
  }
}

}  // namespace halvenport
