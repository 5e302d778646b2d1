/*
 * Runs the console's modal windows with exec. Message and Input build theirs on the stack, so it
 * is gone when they return, while ShowModal borrows the caller's dialog and leaves it alive. Each
 * window goes through KeepOffTaskbar before exec shows it.
 */
#include "console/Dialogs.h"

#include <QDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>

#include "console/OwnedWindow.h"
#include "console/QtText.h"

namespace halvenport {

void QtDialogs::Message(QWidget* parent, const QString& text) {
  QMessageBox box(QMessageBox::Warning, QString::fromLatin1(kMessageTitle), text, QMessageBox::Ok,
                  parent);
  KeepOffTaskbar(box);
  box.exec();
}

QString QtDialogs::Input(QWidget* parent, const QString& prompt, const QString& title) {
  QInputDialog box(parent);
  box.setInputMode(QInputDialog::TextInput);
  box.setWindowTitle(title);
  box.setLabelText(prompt);
  box.setTextValue(QString());
  // The answer goes on the wire as 1252: refuse as it is typed what 1252
  // cannot hold.
  if (auto* line = box.findChild<QLineEdit*>()) Accept1252Only(*line);
  KeepOffTaskbar(box);
  // Cancel and OK on an empty line both give empty text, so a caller cannot tell them apart.
  if (box.exec() != QDialog::Accepted) return QString();
  return box.textValue();
}

int QtDialogs::ShowModal(QDialog& dialog) {
  KeepOffTaskbar(dialog);
  return dialog.exec();
}

}  // namespace halvenport
