#include "console/Dialogs.h"

#include <QDialog>
#include <QInputDialog>
#include <QMessageBox>

#include "console/OwnedWindow.h"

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
  KeepOffTaskbar(box);
  if (box.exec() != QDialog::Accepted) return QString();
  return box.textValue();
}

int QtDialogs::ShowModal(QDialog& dialog) {
  KeepOffTaskbar(dialog);
  return dialog.exec();
}

}  // namespace halvenport
