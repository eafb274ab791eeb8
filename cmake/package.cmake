# The Debian package of the program (scripts/package.sh runs `cpack -G DEB` in a release build): the program
# in /usr/lib/orvane (and its empty folder bin/ for the core), /usr/bin/orvane to start it, the desktop
# entry, the icon in the hicolor theme (32 x 32 and scalable) and the polkit action of the elevated
# relaunch; postrm removes the updater's folder on purge. Dependencies are computed from what the program links
# (dpkg-shlibdeps). Included from src/lib/program.cmake once the program target exists.

set(ORVANE_PACKAGE_MAINTAINER "Kestrix <support@orvane.invalid>"
    CACHE STRING "The Debian package's maintainer: name and mail address")
set(ORVANE_PACKAGE_VENDOR "Kestrix")
set(ORVANE_POLKIT_ACTION "com.orvane.application.run")
set(ORVANE_POLKIT_FILE "com.orvane.application.policy")
string(REPLACE "-" "~" ORVANE_DEBIAN_VERSION "${ORVANE_VERSION}")
string(TIMESTAMP ORVANE_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
string(TIMESTAMP ORVANE_COPYRIGHT_YEAR "%Y" UTC)

get_filename_component(orvane_program_dir "${ORVANE_INSTALLED_PROGRAM}" DIRECTORY)
get_filename_component(orvane_program_name "${ORVANE_INSTALLED_PROGRAM}" NAME)
if(NOT orvane_program_name STREQUAL "orvane" OR NOT orvane_program_dir MATCHES "^/usr/")
  message(FATAL_ERROR "The package expects the program at /usr/.../orvane: ${ORVANE_INSTALLED_PROGRAM}")
endif()
string(REGEX REPLACE "^/usr/" "" orvane_program_dir "${orvane_program_dir}")

set(orvane_package_files ${CMAKE_CURRENT_BINARY_DIR}/package)
configure_file(${PROJECT_SOURCE_DIR}/packaging/polkit-action.policy.in
               ${orvane_package_files}/${ORVANE_POLKIT_FILE} @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/copyright.in ${orvane_package_files}/copyright @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${orvane_package_files}/changelog @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/orvane.1 ${orvane_package_files}/orvane.1 COPYONLY)
# Debian wants the changelog and the manual page compressed with gzip -9 and no time stamp in the header.
add_custom_command(OUTPUT ${orvane_package_files}/changelog.gz ${orvane_package_files}/orvane.1.gz
                   COMMAND gzip -9nkf ${orvane_package_files}/changelog ${orvane_package_files}/orvane.1
                   DEPENDS ${orvane_package_files}/changelog ${orvane_package_files}/orvane.1)
add_custom_target(orvane_package_files ALL
                  DEPENDS ${orvane_package_files}/changelog.gz ${orvane_package_files}/orvane.1.gz)
file(CREATE_LINK ../${orvane_program_dir}/orvane ${orvane_package_files}/orvane SYMBOLIC)

install(TARGETS orvane RUNTIME DESTINATION ${orvane_program_dir})
install(FILES ${orvane_package_files}/orvane DESTINATION bin)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/orvane.desktop DESTINATION share/applications)
install(FILES ${ORVANE_UI_DIR}/static/icons/32x32.png DESTINATION share/icons/hicolor/32x32/apps
        RENAME orvane.png)
# The same picture as a drawing, for the larger sizes that menus, docks and software centres ask for.
install(FILES ${ORVANE_UI_DIR}/static/images/logo.svg DESTINATION share/icons/hicolor/scalable/apps
        RENAME orvane.svg)
# The folder where the user places the core: the package owns it, so removing the package doesn't leave
# it behind unowned (a core placed there stays, and the folder with it).
install(DIRECTORY DESTINATION ${orvane_program_dir}/bin)
install(FILES ${orvane_package_files}/${ORVANE_POLKIT_FILE} DESTINATION share/polkit-1/actions)
install(FILES ${orvane_package_files}/orvane.1.gz DESTINATION share/man/man1)
install(FILES ${orvane_package_files}/copyright ${orvane_package_files}/changelog.gz
        DESTINATION share/doc/orvane)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${ORVANE_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${ORVANE_DEBIAN_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_CONTACT "${ORVANE_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ORVANE_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
# The relaunch asks for administrator rights through pkexec; without it the program says how to start it.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS pkexec)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "VPN client with a small window")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Orvane turns share links (ss, vless, vmess, trojan) into profiles for an
external proxy core, and starts, stops and watches that core. The core is not
part of this package: place its executable at /usr/${orvane_program_dir}/bin/orvane_core.")
include(CPack)
