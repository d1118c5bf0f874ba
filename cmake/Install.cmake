# What `cmake --install` puts in place: the executable, the desktop entry, the icon in the
# hicolor theme and the AppStream metainfo. The QML modules are compiled into the executable
# (static plugins with their files in the resources), so nothing else is needed at run time.
include(GNUInstallDirs)

set(NOLV_APP_ID io.github.nolv.Nolv)
set(NOLV_PROJECT_LICENSE "LicenseRef-proprietary" CACHE STRING
  "SPDX expression of nolv's licence, written into the AppStream metainfo")
set(NOLV_PACKAGE_MAINTAINER "nolv maintainers <maintainers@nolv.example.org>" CACHE STRING
  "Who maintains the package: the Debian package's Maintainer, the changelog's signature")

install(TARGETS nolv RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET nolv-converter)
  install(TARGETS nolv-converter RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

install(FILES ${PROJECT_SOURCE_DIR}/packaging/${NOLV_APP_ID}.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

configure_file(${PROJECT_SOURCE_DIR}/packaging/${NOLV_APP_ID}.metainfo.xml.in
  ${CMAKE_BINARY_DIR}/packaging/${NOLV_APP_ID}.metainfo.xml @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/packaging/${NOLV_APP_ID}.metainfo.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The PNG renderings are made from the SVG by packaging/render-icons.sh and committed.
foreach(size 16 22 24 32 48 64 128 256)
  install(FILES ${PROJECT_SOURCE_DIR}/assets/hicolor/${size}x${size}/apps/${NOLV_APP_ID}.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/assets/hicolor/scalable/apps/${NOLV_APP_ID}.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# Debian's policy asks every package for these two files (the changelog of a package built
# from its own sources, a "native" one, is changelog.gz); they are harmless elsewhere.
execute_process(COMMAND date -u -R -d "${NOLV_RELEASE_DATE} 12:00"
  OUTPUT_VARIABLE NOLV_RELEASE_DATE_RFC2822 OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/copyright.in ${CMAKE_BINARY_DIR}/packaging/copyright @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${CMAKE_BINARY_DIR}/packaging/changelog @ONLY)
execute_process(COMMAND gzip -9nf ${CMAKE_BINARY_DIR}/packaging/changelog)
install(FILES ${CMAKE_BINARY_DIR}/packaging/copyright
  DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${CMAKE_BINARY_DIR}/packaging/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DOCDIR})

# `cmake --install` and cpack install what is built and build nothing themselves; build the
# targets first (scripts/package.sh does). The test tree's packaging check relies on this.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
