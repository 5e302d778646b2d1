#include "console/QtText.h"

#include <QLineEdit>
#include <QStringView>

namespace halvenport {

std::optional<std::string> To1252(const QString& text) {
  std::string out;
  out.reserve(static_cast<std::size_t>(text.size()));
  const QChar* const begin = text.constData();
  const QChar* const end = begin + text.size();
  for (const QChar* c = begin; c != end; ++c) {
    // Every character of 1252 lies in the Basic Multilingual Plane, so a
    // surrogate, paired or not, has no 1252 byte.
    const int byte = c->isSurrogate() ? -1 : ByteOf1252(c->unicode());
    if (byte < 0) return std::nullopt;
    out.push_back(static_cast<char>(byte));
  }
  return out;
}

bool Holds1252(const QString& text) { return To1252(text).has_value(); }

QValidator::State Windows1252Validator::validate(QString& input, int&) const {
  return Holds1252(input) ? Acceptable : Invalid;
}

void Accept1252Only(QLineEdit& box) { box.setValidator(new Windows1252Validator(&box)); }

}  // namespace halvenport
