# `cpack -G DEB` in a build folder: the Debian package "halvenport" with
# both editions, the tools, their manual pages, the units, a system user
# and /var/lib/halvenport (tools/package.sh builds and checks it).
set(CPACK_PACKAGE_NAME halvenport)
set(CPACK_PACKAGE_VERSION ${HALVENPORT_PACKAGE_VERSION})
set(CPACK_PACKAGE_CONTACT ${HALVENPORT_PACKAGE_CONTACT})
set(CPACK_PACKAGE_VENDOR "The Halvenport developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "central server registry of the online game Mirevale")
# CPack puts the summary first and indents each line by one space.
string(JOIN "\n" CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Halvenport keeps track of the game servers of Mirevale that are online."
  "Game servers log in to it and keep their entry current, game clients"
  "fetch the list of servers, and remote operators administer it, over"
  "TCP port 5679. It keeps the game servers' accounts in an SQLite file."
  "."
  "The package holds both editions (halvenport1 and halvenport, the second"
  "edition with a reduced protocol), the command-line tools, and a systemd"
  "unit for each edition; halvenport1.service is enabled at installation.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Installed with DESTDIR, so the prefix the units name is /usr itself.
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# adduser for the system user, init-system-helpers for deb-systemd-helper.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser, init-system-helpers (>= 1.52)")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${PROJECT_SOURCE_DIR}/packaging/debian/postinst
  ${PROJECT_SOURCE_DIR}/packaging/debian/prerm
  ${PROJECT_SOURCE_DIR}/packaging/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
