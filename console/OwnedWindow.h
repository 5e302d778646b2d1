// The console's boxes and dialogs belong to the window that opens them: each
// is a modal dialog whose parent is that window (so the window system keeps
// it above its owner), and none has a taskbar entry of its own.
#pragma once

class QWidget;

namespace halvenport {

// Asks the window manager to leave `window` out of the taskbar and the
// pager. Call it before the window is first shown. Qt has no flag for this
// (a transient dialog still gets an entry under window managers such as
// IceWM), so on X11 it sets the EWMH states itself; Qt keeps them when it
// writes its own states as the window is mapped. Elsewhere it does nothing.
void KeepOffTaskbar(QWidget& window);

}  // namespace halvenport
