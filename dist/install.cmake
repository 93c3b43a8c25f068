# Install layout and the Debian package.
#
#   games/the-nargol                        the game
#   bin/nargol-leaderboard                  the leaderboard service
#   share/the-nargol/data/                  the game's data (found from games/ as ../share/the-nargol)
#   share/applications/the-nargol.desktop   desktop entry
#   share/icons/hicolor/NxN/apps/           icons, made by the asset tool
#   share/metainfo/                         AppStream metainfo
#   share/man/man1, man6, man8              manual pages
#   lib/systemd/system/                     unit for operators of the service
#   share/doc/the-nargol/                   copyright, changelog, font licence
#
# `cpack -G DEB` in the build folder makes the-nargol_<version>_<arch>.deb
# with its dependencies taken from the libraries actually linked.

set(NARGOL_DIST ${CMAKE_SOURCE_DIR}/dist)

install(TARGETS the-nargol RUNTIME DESTINATION games)
install(DIRECTORY ${NARGOL_DATA_DIR} DESTINATION share/the-nargol
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
  DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                        WORLD_READ WORLD_EXECUTE
  PATTERN "icons" EXCLUDE)
install(FILES ${NARGOL_DIST}/the-nargol.desktop DESTINATION share/applications)
install(FILES ${NARGOL_DIST}/io.github.the_nargol.metainfo.xml DESTINATION share/metainfo)
install(FILES ${NARGOL_DIST}/nargol-leaderboard.service DESTINATION lib/systemd/system)
foreach(size 64 128 256)
  install(FILES ${NARGOL_DATA_DIR}/icons/the-nargol-${size}.png
    DESTINATION share/icons/hicolor/${size}x${size}/apps RENAME the-nargol.png OPTIONAL)
endforeach()

# Manual pages and the changelog go in compressed, as Debian wants them;
# gzip -n keeps the bytes the same on every build.
set(NARGOL_DIST_OUT ${CMAKE_BINARY_DIR}/dist)
set(NARGOL_DIST_GZ)
foreach(page the-nargol.6 nargol-leaderboard.8 nargol-verify.1 changelog)
  add_custom_command(OUTPUT ${NARGOL_DIST_OUT}/${page}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${NARGOL_DIST_OUT}
    COMMAND sh -c "gzip -9 -n -c '${NARGOL_DIST}/${page}' > '${NARGOL_DIST_OUT}/${page}.gz'"
    DEPENDS ${NARGOL_DIST}/${page}
    VERBATIM)
  list(APPEND NARGOL_DIST_GZ ${NARGOL_DIST_OUT}/${page}.gz)
endforeach()
add_custom_target(dist_files ALL DEPENDS ${NARGOL_DIST_GZ})
install(FILES ${NARGOL_DIST_OUT}/the-nargol.6.gz DESTINATION share/man/man6)
install(FILES ${NARGOL_DIST_OUT}/nargol-leaderboard.8.gz DESTINATION share/man/man8)
install(FILES ${NARGOL_DIST_OUT}/nargol-verify.1.gz DESTINATION share/man/man1)
install(FILES ${NARGOL_DIST_OUT}/changelog.gz ${NARGOL_DIST}/copyright
  DESTINATION share/doc/the-nargol)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME the-nargol)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "The Nargol developers <developers@the-nargol.example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "twin-stick arcade shooter against endless demons")
set(CPACK_PACKAGE_DESCRIPTION
  "Demons and archdemons pour in from the edges of the screen; move with one\nhand and shoot with the other (keys, keys and mouse, a gamepad's two sticks\nor touch sticks), collect the spirits they leave to raise your score\nmultiplier, and fight through ten levels to the dark orb, or play Eternal\nmode, which only gets harder. Scores go to a local leaderboard with no\nset-up, or to a shared one. Includes the leaderboard service.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://the-nargol.example.org/")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
include(CPack)
