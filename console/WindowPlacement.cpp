#include "console/WindowPlacement.h"

#include <QGuiApplication>
#include <QRect>
#include <QScreen>
#include <QWidget>

namespace halvenport {

void CentreOnScreen(QWidget& window) {
  QScreen* screen = window.screen();
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  // The frame is known only once the window manager has framed the window;
  // before that the client size stands in for it.
  const QRect frame = window.frameGeometry();
  const QRect area = screen->availableGeometry();
  window.move(area.center() - QPoint(frame.width() / 2, frame.height() / 2));
}

}  // namespace halvenport
