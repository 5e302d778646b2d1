// The one door through which the console opens every box and dialog. The
// program uses QtDialogs; widget tests put a fake behind it that answers
// the boxes and drives the modal dialogs.
//
// Every call is modal and returns only when its box or dialog has closed.
// Socket events and timer ticks go on being handled meanwhile, so a caller
// must look up again, after the call, anything the registry may have
// changed (a slot number, the position of the account cursor).
#pragma once

#include <QString>

class QDialog;
class QWidget;

namespace halvenport {

// The title of every message box of the console.
inline constexpr const char* kMessageTitle = "The Mirevale Server Registry";

class Dialogs {
 public:
  virtual ~Dialogs() = default;

  // A message box titled "The Mirevale Server Registry", with an
  // exclamation icon and one OK button.
  virtual void Message(QWidget* parent, const QString& text) = 0;

  // An input box with `prompt` and `title`, an empty default, OK and
  // Cancel. The typed text, or empty text on Cancel.
  virtual QString Input(QWidget* parent, const QString& prompt, const QString& title) = 0;

  // Shows `dialog` modally (the account list, the account editor); the
  // dialog's result once it has closed.
  virtual int ShowModal(QDialog& dialog) = 0;
};

// The real boxes: QMessageBox, QInputDialog, QDialog::exec.
class QtDialogs final : public Dialogs {
 public:
  void Message(QWidget* parent, const QString& text) override;
  QString Input(QWidget* parent, const QString& prompt, const QString& title) override;
  int ShowModal(QDialog& dialog) override;
};

}  // namespace halvenport
