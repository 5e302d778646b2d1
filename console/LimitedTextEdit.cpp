/*
 * Checks text that the operator brings in before QPlainTextEdit inserts it. The handlers for keys,
 * input-method commits and pastes measure the new text, compare it with Room and ask Holds1252. A
 * key or commit that does not fit is refused whole, while a long paste is cut.
 */
#include "console/LimitedTextEdit.h"

#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QTextCursor>

#include "console/QtText.h"

namespace halvenport {

LimitedTextEdit::LimitedTextEdit(QWidget* parent) : QPlainTextEdit(parent) {
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setLineWrapMode(QPlainTextEdit::WidgetWidth);
  setTabChangesFocus(true);
}

int LimitedTextEdit::StoredLength(const QString& text) {
  int length = 0;
  for (const QChar c : text) {
    // QTextDocument separates paragraphs with U+2029; both become CR LF.
    length += (c == QLatin1Char('\n') || c == QChar::ParagraphSeparator) ? 2 : 1;
  }
  return length;
}

// With a limit of 50, 48 stored and 5 of them selected, the room is 50 - (48 - 5) = 7. It goes
// negative when code has set a longer text, and then no typed character fits.
int LimitedTextEdit::Room() const {
  const int now = StoredLength(toPlainText());
  const int replaced = StoredLength(textCursor().selectedText());
  return maxLength_ - (now - replaced);
}

void LimitedTextEdit::keyPressEvent(QKeyEvent* event) {
  QString inserted = event->text();
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    inserted = QStringLiteral("\n");
  }
  // Backspace and Delete carry no printable text, so they reach the base class even when the box
  // is over its limit.
  const bool typing = !inserted.isEmpty() && (inserted.at(0).isPrint() || inserted == "\n") &&
                      !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier));
  if (typing && (StoredLength(inserted) > Room() || !Holds1252(inserted))) {
    event->accept();  // refused, as a full single-line box refuses it
    return;
  }
  QPlainTextEdit::keyPressEvent(event);
}

void LimitedTextEdit::inputMethodEvent(QInputMethodEvent* event) {
  const QString commit = event->commitString();
  if (!commit.isEmpty() && (StoredLength(commit) > Room() || !Holds1252(commit))) {
    // Passes on an event with empty commit text instead of dropping it, so the base class still
    // gets the preedit text and attributes.
    QInputMethodEvent cut(event->preeditString(), event->attributes());
    cut.setCommitString(QString(), event->replacementStart(), event->replacementLength());
    QPlainTextEdit::inputMethodEvent(&cut);
    return;
  }
  QPlainTextEdit::inputMethodEvent(event);
}

void LimitedTextEdit::insertFromMimeData(const QMimeData* source) {
  if (source == nullptr || !source->hasText()) return;
  const QString text = source->text();
  if (!Holds1252(text)) return;  // refused whole, as the single-line boxes do
  // Keep as much of the pasted text as fits.
  const int room = Room();
  QString kept;
  int length = 0;
  for (const QChar c : text) {
    if (c == QLatin1Char('\r')) continue;  // CR LF arrives as one line break
    const int add = (c == QLatin1Char('\n')) ? 2 : 1;
    // With room for 5, "abcd", a line break and "e" keeps only "abcd": 4 + 2 exceeds 5, and the
    // loop stops instead of skipping ahead to the "e".
    if (length + add > room) break;
    kept.append(c);
    length += add;
  }
  insertPlainText(kept);
}

}  // namespace halvenport
