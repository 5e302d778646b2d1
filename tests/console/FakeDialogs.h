// The console's boxes, answered by the test. Message boxes and input boxes
// are recorded and return at once (an input box gives the next queued
// answer, and may first run a hook standing for events that arrive while
// the box is open). A modal dialog is really shown with exec(); the next
// queued script runs on it from a zero-time timer inside that modal loop,
// and must close it. A dialog the script leaves open is rejected and
// counted as a failure, so no test can hang on it. A script queued with
// ThenAsync may leave the dialog open for timers to close; after five
// seconds it too is rejected and counted.
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <deque>
#include <functional>
#include <utility>
#include <vector>

#include "console/Dialogs.h"

namespace halvenport::test {

class FakeDialogs final : public Dialogs {
 public:
  struct InputCall {
    QString prompt;
    QString title;
  };
  using Script = std::function<void(QDialog&)>;

  void Message(QWidget*, const QString& text) override {
    messages.push_back(text);
    if (onMessage) onMessage(text);
  }

  QString Input(QWidget*, const QString& prompt, const QString& title) override {
    inputs.push_back({prompt, title});
    if (whileInputOpen) std::exchange(whileInputOpen, nullptr)();
    if (answers.empty()) return QString();
    QString answer = answers.front();
    answers.pop_front();
    return answer;
  }

  int ShowModal(QDialog& dialog) override {
    shown.push_back(dialog.objectName());
    Queued next;
    if (!scripts.empty()) {
      next = std::move(scripts.front());
      scripts.pop_front();
    }
    QTimer::singleShot(0, &dialog, [this, &dialog, next] {
      if (next.script) next.script(dialog);
      if (!next.async) CloseLeftOpen(dialog);
    });
    QTimer::singleShot(5000, &dialog, [this, &dialog] { CloseLeftOpen(dialog); });
    return dialog.exec();
  }

  // Queues the script for the next modal dialog; it must close the dialog.
  void Then(Script script) { scripts.push_back({std::move(script), false}); }
  // Queues a script that may leave the dialog open for timers to close.
  void ThenAsync(Script script) { scripts.push_back({std::move(script), true}); }

  std::vector<QString> messages;
  std::vector<InputCall> inputs;
  std::deque<QString> answers;
  std::function<void()> whileInputOpen;
  std::function<void(const QString&)> onMessage;
  struct Queued {
    Script script;
    bool async = false;
  };
  std::deque<Queued> scripts;
  QStringList shown;  // object names of the modal dialogs, in order
  int leftOpen = 0;

 private:
  void CloseLeftOpen(QDialog& dialog) {
    if (!dialog.isVisible()) return;
    ++leftOpen;
    dialog.reject();
  }
};

}  // namespace halvenport::test
