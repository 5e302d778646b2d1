// The account editor's mode. One value lives for the whole run, held by the
// main window; the account list sets it immediately before it opens the
// editor, and the editor reads it when it loads and on Ok.
#pragma once

#include <cstdint>

namespace halvenport {

enum class EditorMode : std::uint8_t {
  New = 0,   // Ok adds a row
  Edit = 1,  // Ok changes the row that was current when the editor loaded
};

}  // namespace halvenport
