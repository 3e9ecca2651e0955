# Install rules and packages. `cmake --install build --prefix P` gives a
# relocatable tree (the program finds its resources at <exe>/../share/glimmora):
#   P/bin/glimmora
#   P/share/glimmora/                      resources (licence; bundled sidecar when shipped)
#   P/share/applications/<id>.desktop      desktop entry
#   P/share/metainfo/<id>.metainfo.xml     AppStream metainfo
#   P/share/icons/hicolor/<size>/apps/     icons 16-512 and scalable
#   P/share/man/man1/glimmora.1.gz         man page
#   P/share/doc/glimmora/copyright         licence, where Debian looks for it
# CPack makes a .deb of it (under /usr) and a .tar.gz of the tree itself, the
# unit the updater installs.
set(GLIMMORA_APP_ID "com.brevaro.pelagodrama")
set(GLIMMORA_PACKAGING_DIR ${CMAKE_SOURCE_DIR}/packaging)
set(GLIMMORA_RELEASE_DATE "" CACHE STRING "Release date in the metainfo (YYYY-MM-DD; empty: today, or SOURCE_DATE_EPOCH)")
if(GLIMMORA_RELEASE_DATE STREQUAL "")
  string(TIMESTAMP GLIMMORA_RELEASE_DATE_VALUE "%Y-%m-%d" UTC)
else()
  set(GLIMMORA_RELEASE_DATE_VALUE "${GLIMMORA_RELEASE_DATE}")
endif()

configure_file(${GLIMMORA_PACKAGING_DIR}/${GLIMMORA_APP_ID}.metainfo.xml.in
               ${CMAKE_BINARY_DIR}/packaging/${GLIMMORA_APP_ID}.metainfo.xml @ONLY)
configure_file(${GLIMMORA_PACKAGING_DIR}/glimmora.1.in ${CMAKE_BINARY_DIR}/packaging/glimmora.1 @ONLY)

# Man pages are shipped compressed; -n keeps the name and time out of the gzip
# header so the package is reproducible.
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/packaging/glimmora.1.gz
  COMMAND gzip -9nc ${CMAKE_BINARY_DIR}/packaging/glimmora.1 > ${CMAKE_BINARY_DIR}/packaging/glimmora.1.gz
  DEPENDS ${CMAKE_BINARY_DIR}/packaging/glimmora.1
  VERBATIM)
add_custom_target(glimmora_man ALL DEPENDS ${CMAKE_BINARY_DIR}/packaging/glimmora.1.gz)

# The build tree mirrors the installed layout for the icons, so build/glimmora
# finds its window icon the same way an installed copy does.
file(COPY ${GLIMMORA_PACKAGING_DIR}/icons/hicolor DESTINATION ${CMAKE_BINARY_DIR}/share/icons)

include(GNUInstallDirs)
install(TARGETS glimmora RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${GLIMMORA_PACKAGING_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DATADIR}/glimmora)
install(FILES ${GLIMMORA_PACKAGING_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/glimmora RENAME copyright)
install(FILES ${GLIMMORA_PACKAGING_DIR}/${GLIMMORA_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_BINARY_DIR}/packaging/${GLIMMORA_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(DIRECTORY ${GLIMMORA_PACKAGING_DIR}/icons/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)
install(FILES ${CMAKE_BINARY_DIR}/packaging/glimmora.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# Packages: a .deb installing under /usr with its library dependencies worked
# out by dpkg-shlibdeps from what the binary links, and a .tar.gz whose root
# is the tree itself (bin/glimmora at the top).
set(CPACK_PACKAGE_NAME "glimmora")
set(CPACK_PACKAGE_VENDOR "Brevaro")
set(CPACK_PACKAGE_VERSION "${GLIMMORA_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Desktop shell of the Glimmora AI short-drama workbench")
set(CPACK_PACKAGE_DESCRIPTION
    "Glimmora finds and starts its local backend, shows the start-up progress\nand then opens the workbench in its own window.")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://brevaro.studio")
set(CPACK_PACKAGE_CONTACT "Brevaro <support@brevaro.studio>")
set(CPACK_RESOURCE_FILE_LICENSE ${GLIMMORA_PACKAGING_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR "DEB;TGZ")
set(CPACK_SYSTEM_NAME "linux-${CMAKE_SYSTEM_PROCESSOR}")
set(CPACK_PACKAGE_FILE_NAME "glimmora-${GLIMMORA_VERSION}-${CPACK_SYSTEM_NAME}")
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_THREADS 0)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "video")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Programs the shell starts by name: lsof (port clearing), kill (procps),
# xdg-open (folders and links). A credential store and Node are optional.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "lsof, procps, xdg-utils")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring | kwalletmanager, nodejs, npm, libgl1-mesa-dri")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The .deb goes under /usr; the tarball's root is the tree.
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_SOURCE_DIR}/cmake/cpack_generator.cmake)
include(CPack)
