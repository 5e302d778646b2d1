# Run by `cmake --install`: writes the unit of each edition with the
# programs' installed path and installs both.
if(IS_ABSOLUTE "${HALVENPORT_BINDIR}")
  set(BINDIR "${HALVENPORT_BINDIR}")
else()
  set(BINDIR "${CMAKE_INSTALL_PREFIX}/${HALVENPORT_BINDIR}")
endif()
if(IS_ABSOLUTE "${HALVENPORT_UNIT_DIR}")
  set(unit_dir "${HALVENPORT_UNIT_DIR}")
else()
  set(unit_dir "${CMAKE_INSTALL_PREFIX}/${HALVENPORT_UNIT_DIR}")
endif()

set(units)
foreach(edition "halvenport1;halvenport;first edition" "halvenport;halvenport1;second edition")
  list(GET edition 0 PROGRAM)
  list(GET edition 1 OTHER_PROGRAM)
  list(GET edition 2 EDITION_TEXT)
  configure_file("${HALVENPORT_SOURCE_DIR}/packaging/halvenport.service.in"
    "${HALVENPORT_UNIT_STAGE}/${PROGRAM}.service" @ONLY)
  list(APPEND units "${HALVENPORT_UNIT_STAGE}/${PROGRAM}.service")
endforeach()
file(INSTALL DESTINATION "${unit_dir}" TYPE FILE FILES ${units})
