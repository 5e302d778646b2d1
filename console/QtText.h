// Text crossing between the registry (Windows-1252 bytes) and the widgets
// (QString).
#pragma once

#include <QString>
#include <string>
#include <string_view>

#include "text/Text1252.h"

namespace halvenport {

inline QString ToQString(std::string_view bytes1252) {
  return QString::fromStdString(Cp1252ToUtf8(bytes1252));
}

// A character that 1252 cannot hold becomes '?'.
inline std::string To1252(const QString& text) { return Utf8To1252(text.toStdString()); }

}  // namespace halvenport
