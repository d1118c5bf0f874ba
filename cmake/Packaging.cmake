# The Debian package (CPack's DEB generator): `cpack -G DEB` in a build directory, or
# scripts/package.sh for a release build. Its version is the project's VERSION, which is also
# the version the updater compares and make-appcast reads back from the package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME nolv)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${NOLV_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "live transcription of the audio playing on the computer")
set(CPACK_PACKAGE_DESCRIPTION
  "nolv transcribes, live, the audio playing on the computer: the whole output\n\
or one application. It saves the transcripts to the user's cloud library and\n\
replays, renames, deletes, exports (TXT, SubRip) and re-transcribes them with\n\
speaker labels.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Libraries the executable links come from dpkg-shlibdeps. What Qt loads at run time is not
# linked and is listed here: the QML modules the screens import (Material style included),
# image formats (the WebP logo, SVG icons), GStreamer elements for playback over HTTP (WAV,
# MP3), Qt SQL's SQLite driver for the library on this computer, xdg-open for the browser and
# downloaded updates.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "qml6-module-qtquick, qml6-module-qtqml, qml6-module-qtqml-models, qml6-module-qtqml-workerscript, \
qml6-module-qtquick-controls, qml6-module-qtquick-templates, qml6-module-qtquick-layouts, \
qml6-module-qtquick-window, qml6-module-qtquick-dialogs, qml6-module-qt-labs-folderlistmodel, \
qt6-image-formats-plugins, libqt6svg6, libqt6sql6-sqlite, \
gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, xdg-utils")
# Audio comes from a PulseAudio server (PipeWire's counts); the sign-in is kept by a Secret
# Service keyring.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pipewire-pulse | pulseaudio, gnome-keyring | kwalletmanager")

include(CPack)
