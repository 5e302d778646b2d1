// Text crossing between the registry (Windows-1252 bytes) and the widgets
// (QString).
//
// The conversion is exact both ways: every 1252 byte string becomes a
// QString and back unchanged, and a QString holding a character that 1252
// cannot hold has no 1252 form at all. Nothing is ever replaced: the text
// boxes refuse such characters as they are typed or pasted
// (Windows1252Validator), and what reaches a box from code is checked again
// where its text is sent or written.
#pragma once

#include <QString>
#include <QValidator>
#include <optional>
#include <string>
#include <string_view>

#include "text/Text1252.h"

class QLineEdit;

namespace halvenport {

inline QString ToQString(std::string_view bytes1252) {
  return QString::fromStdString(Cp1252ToUtf8(bytes1252));
}

// The 1252 bytes of `text`, one per character; none when a character (or an
// unpaired surrogate) has no 1252 byte.
std::optional<std::string> To1252(const QString& text);

// True when 1252 holds every character of `text`.
bool Holds1252(const QString& text);

// A validator that refuses any text holding a character 1252 cannot hold,
// so a keystroke or a paste that would bring one in is refused whole.
class Windows1252Validator final : public QValidator {
  Q_OBJECT

 public:
  explicit Windows1252Validator(QObject* parent = nullptr) : QValidator(parent) {}
  State validate(QString& input, int& pos) const override;
};

// Puts a Windows1252Validator on `box`.
void Accept1252Only(QLineEdit& box);

}  // namespace halvenport
