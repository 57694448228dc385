# The Linux package: the program, its desktop entry, icon and manual page,
# built with
#   cpack -G DEB   (scripts/build-deb)
# and its library dependencies found by dpkg-shlibdeps.
#
# Two builds of one commit give the same bytes: scripts/build-deb sets
# SOURCE_DATE_EPOCH from the last commit, which CPack uses for every time
# stamp in the archive and which dates the manual page; the compressed files
# carry no name or time of their own (gzip -n), and directories get the same
# permissions whatever the builder's umask.
include(GNUInstallDirs)
set(nuvraPackaging ${PROJECT_BINARY_DIR}/packaging)

install(TARGETS nuvra-live RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_CURRENT_LIST_DIR}/nuvra-live.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/web/icon.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME nuvra-live.svg)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/nuvra-live)

file(CONFIGURE OUTPUT ${nuvraPackaging}/changelog
     CONTENT "nuvra-live (${PROJECT_VERSION}) stable; urgency=medium\n\n  * Release ${PROJECT_VERSION}.\n\n -- Nuvra Live <releases@nuvra.live>  Thu, 31 Dec 2026 12:00:00 +0000\n")
add_custom_command(OUTPUT ${nuvraPackaging}/changelog.gz
  COMMAND gzip -n -9 -c ${nuvraPackaging}/changelog > ${nuvraPackaging}/changelog.gz
  DEPENDS ${nuvraPackaging}/changelog)

# The manual page's options are the program's own usage text, so the page
# cannot drift from what --help prints.
add_custom_command(OUTPUT ${nuvraPackaging}/nuvra-live.1.gz
  COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:nuvra-live> -DTEMPLATE=${CMAKE_CURRENT_LIST_DIR}/nuvra-live.1.in
          -DVERSION=${PROJECT_VERSION} -DOUTPUT=${nuvraPackaging}/nuvra-live.1
          -P ${CMAKE_CURRENT_LIST_DIR}/manpage.cmake
  COMMAND gzip -n -9 -c ${nuvraPackaging}/nuvra-live.1 > ${nuvraPackaging}/nuvra-live.1.gz
  DEPENDS nuvra-live ${CMAKE_CURRENT_LIST_DIR}/nuvra-live.1.in ${CMAKE_CURRENT_LIST_DIR}/manpage.cmake)
add_custom_target(nuvra_package_docs ALL
  DEPENDS ${nuvraPackaging}/changelog.gz ${nuvraPackaging}/nuvra-live.1.gz)
install(FILES ${nuvraPackaging}/changelog.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/nuvra-live)
install(FILES ${nuvraPackaging}/nuvra-live.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_PACKAGE_NAME nuvra-live)
set(CPACK_PACKAGE_VENDOR "Nuvra Live")
set(CPACK_PACKAGE_CONTACT "Nuvra Live <releases@nuvra.live>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "live-production helper for OBS Studio")
# CPack puts the summary first and indents each of these lines.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Nuvra Live switches on OBS Studio's WebSocket remote control with a\nprivate password, starts OBS and serves a control panel to the browser\non this computer and to phones on the same Wi-Fi: scenes and\ntransitions, titles, audio, recording and streaming.")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://nuvra.live/")
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "obs-studio, xdg-utils")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
include(CPack)
