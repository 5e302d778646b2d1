// A multi-line text box whose limit applies to typing only, like the
// maximum length of a single-line box: text put in from code is shown
// whole however long it is, and the operator can always shorten it, but
// typing or pasting never makes it longer than the limit.
//
// Length counts characters as they will be stored, with a line break
// counted as the two characters CR LF. Like the console's single-line
// boxes, it refuses a keystroke, an input-method commit, a paste or a drop
// that would bring in a character Windows-1252 cannot hold: the box holds
// only what can be stored as typed.
#pragma once

#include <QPlainTextEdit>

namespace halvenport {

class LimitedTextEdit final : public QPlainTextEdit {
  Q_OBJECT

 public:
  explicit LimitedTextEdit(QWidget* parent = nullptr);

  void SetMaxLength(int maxLength) { maxLength_ = maxLength; }
  int MaxLength() const { return maxLength_; }
  // The stored length of `text`: a line break counts two.
  static int StoredLength(const QString& text);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void inputMethodEvent(QInputMethodEvent* event) override;
  void insertFromMimeData(const QMimeData* source) override;

 private:
  // How many stored characters of new text fit in place of the selection.
  int Room() const;

  int maxLength_ = 32767;
};

}  // namespace halvenport
