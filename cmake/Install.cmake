# What `cmake --install` puts under the prefix: the programs, one manual
# page each, the README and the copyright file, and the systemd units of
# both editions.
include(GNUInstallDirs)
# Named after the package, as Debian has it, not after the project.
set(halvenport_doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/halvenport)

set(HALVENPORT_UNIT_DIR "lib/systemd/system" CACHE STRING
  "Folder of the systemd units, under the prefix unless absolute")

# Every program the build makes for operators; each has its page in man/.
set(halvenport_programs)
foreach(program halvenport1 halvenport halvenport-credentials halvenport-list halvenport-admin
    halvenport-accounts halvenport-gameserver)
  if(TARGET ${program})
    list(APPEND halvenport_programs ${program})
  endif()
endforeach()
install(TARGETS ${halvenport_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Manual pages are kept in man/ and compressed as Debian has them, without
# a time stamp so that two builds give the same bytes.
set(manual_pages)
foreach(program ${halvenport_programs})
  set(page ${PROJECT_SOURCE_DIR}/man/${program}.1)
  set(compressed ${PROJECT_BINARY_DIR}/man/${program}.1.gz)
  add_custom_command(OUTPUT ${compressed}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND gzip -9 -n -c ${page} > ${compressed}
    DEPENDS ${page}
    VERBATIM)
  list(APPEND manual_pages ${compressed})
endforeach()

# The changelog a Debian package carries, from the package's version.
# Dated by the last commit, so that a build of one revision gives the same
# bytes; the time of the build only outside a git checkout.
execute_process(COMMAND git -C ${PROJECT_SOURCE_DIR} log -1 --format=%cD
  OUTPUT_VARIABLE changelog_date OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT changelog_date)
  string(TIMESTAMP changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
endif()
set(changelog ${PROJECT_BINARY_DIR}/doc/changelog)
file(CONFIGURE OUTPUT ${changelog} CONTENT
  "halvenport (${HALVENPORT_PACKAGE_VERSION}) unstable; urgency=medium\n\n  * Built from the Halvenport source tree.\n\n -- ${HALVENPORT_PACKAGE_CONTACT}  ${changelog_date}\n")
add_custom_command(OUTPUT ${changelog}.gz
  COMMAND gzip -9 -n -c ${changelog} > ${changelog}.gz
  DEPENDS ${changelog}
  VERBATIM)

add_custom_target(halvenport_install_files ALL DEPENDS ${manual_pages} ${changelog}.gz)

install(FILES ${manual_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${changelog}.gz
  DESTINATION ${halvenport_doc_dir})
install(FILES ${PROJECT_SOURCE_DIR}/COPYING DESTINATION ${halvenport_doc_dir}
  RENAME copyright)

# The units name the programs by their installed path, which is known only
# when installing (`cmake --install --prefix` may choose another prefix),
# so they are written then.
install(CODE "
  set(HALVENPORT_SOURCE_DIR \"${PROJECT_SOURCE_DIR}\")
  set(HALVENPORT_UNIT_STAGE \"${PROJECT_BINARY_DIR}/units\")
  set(HALVENPORT_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
  set(HALVENPORT_UNIT_DIR \"${HALVENPORT_UNIT_DIR}\")
")
install(SCRIPT ${CMAKE_CURRENT_LIST_DIR}/InstallUnits.cmake)
