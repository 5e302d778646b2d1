// The two background colours of the console's text boxes.
#pragma once

#include <QColor>
#include <QPalette>
#include <QWidget>

namespace halvenport {

inline const QColor kWhite(255, 255, 255);
inline const QColor kLightGrey(192, 192, 192);

// Gives a text box `colour` as its background, enabled or not. Text in a
// disabled box is drawn in a darker grey, so that it stays readable on the
// light grey (the style's own disabled text colour would all but vanish).
inline void SetBoxBackground(QWidget* box, const QColor& colour) {
  QPalette palette = box->palette();
  palette.setColor(QPalette::Base, colour);
  palette.setColor(QPalette::Disabled, QPalette::Text, QColor(96, 96, 96));
  box->setPalette(palette);
}

}  // namespace halvenport
