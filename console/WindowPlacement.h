// Where the console's windows appear.
#pragma once

class QWidget;

namespace halvenport {

// Moves a top-level window so that it stands in the middle of the
// available area of its screen (the primary screen when it has none yet).
void CentreOnScreen(QWidget& window);

}  // namespace halvenport
