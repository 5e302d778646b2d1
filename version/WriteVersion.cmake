# Writes Version.h with the project's version and, in a git checkout, the
# revision ("1.1.0 (git 59d57a5)", "-dirty" when the tree has changes). The
# file is rewritten only when its text changes, so nothing rebuilds for
# nothing.
set(revision "")
find_package(Git QUIET)
if(GIT_FOUND AND EXISTS "${SOURCE_DIR}/.git")
  execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} describe --always --dirty --abbrev=7
                  OUTPUT_VARIABLE revision OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE failed ERROR_QUIET)
  if(failed)
    set(revision "")
  endif()
endif()
set(text "${VERSION}")
if(revision)
  set(text "${VERSION} (git ${revision})")
endif()
set(content "// Generated at build time from CMakeLists.txt; do not edit.
#pragma once
namespace halvenport {
inline constexpr const char* kVersion = \"${text}\";
}  // namespace halvenport
")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT "${old}" STREQUAL "${content}")
  file(WRITE "${OUTPUT}" "${content}")
endif()
