# The installed tree and the Debian package.
#
#   <prefix>/bin/{sorvane,koma_video,page_flip_video,typeset_bubbles}
#   <prefix>/share/sorvane/            the resource folder: fonts/, the icon
#   <prefix>/share/applications/sorvane.desktop
#   <prefix>/share/icons/hicolor/{scalable,256x256}/apps/sorvane.{svg,png}
#
# The programs recognise an installed tree by `bin/` sitting beside `share/sorvane/`
# (base::packaged_resource_dir), so both folder names are fixed (the bin folder at the top
# level) rather than taken from GNUInstallDirs, whose cache variables could pull them apart.
# Nothing else knows the prefix: the tree still works after it is moved.

set(SORVANE_INSTALL_RESOURCEDIR share/sorvane)

# The programs are installed where they are declared (apps/CMakeLists.txt), to
# SORVANE_INSTALL_BINDIR; the sample-page tool, tests and benchmarks stay in the build folder.

# The fonts folder as it is, so a font a user dropped into it before installing ships too.
install(DIRECTORY ${CMAKE_SOURCE_DIR}/fonts DESTINATION ${SORVANE_INSTALL_RESOURCEDIR})
install(FILES ${CMAKE_SOURCE_DIR}/packaging/sorvane.svg ${CMAKE_SOURCE_DIR}/packaging/sorvane.png
        DESTINATION ${SORVANE_INSTALL_RESOURCEDIR})

# What the desktop's application menu reads.
install(FILES ${CMAKE_SOURCE_DIR}/packaging/sorvane.desktop DESTINATION share/applications)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/sorvane.svg
        DESTINATION share/icons/hicolor/scalable/apps)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/sorvane.png
        DESTINATION share/icons/hicolor/256x256/apps)

# ---- Debian package: `cpack -G DEB` in the build folder (or scripts/make_deb.sh) ----
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME sorvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Veltorin")
set(CPACK_PACKAGE_CONTACT "Sorvane developers <sorvane@veltorin.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "turn manga pages into vertical videos")
set(CPACK_PACKAGE_DESCRIPTION
    "Sorvane finds the framed panels of manga pages (image folders or PDFs) and tours them in\n"
    "reading order as a short vertical video, with transitions, cards, header and footer text,\n"
    "music, sounds and narration. It ships an editor window (sorvane) and the command-line\n"
    "tools koma_video, page_flip_video and typeset_bubbles.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Built with debugging information; the package does without it.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries the programs load are worked out by dpkg-shlibdeps (package dpkg-dev); the rest
# are programs and data run or read at run time, which no linker sees: ffmpeg encodes every
# video, and the Japanese and emoji fonts are the fallback when the bundled font is absent.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "ffmpeg, fontconfig, fonts-noto-cjk, fonts-ipaexfont-gothic, fonts-noto-color-emoji, qt6-translations-l10n")
# "Show the folder" in the window opens it through xdg-open; everything else works without.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")
include(CPack)
