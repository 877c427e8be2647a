# The installed tree and the Debian package.
#
#   <prefix>/bin/{sorvane,koma_video,page_flip_video,typeset_bubbles}
#   <prefix>/lib/sorvane/libsorvane.so the modules, loaded by every program (run path
#                                      $ORIGIN/../lib/sorvane)
#   <prefix>/share/sorvane/            the resource folder: fonts/, the icon
#   <prefix>/share/man/man1/<program>.1.gz
#   <prefix>/share/doc/sorvane/        copyright, changelog.Debian.gz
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

# The manual pages: written by hand but for their options, which are each program's `--help`
# (cmake/SorvaneManPage.cmake), so they are made after the programs are built.
set(man_pages "")
foreach(program sorvane koma_video page_flip_video typeset_bubbles)
  set(page ${CMAKE_BINARY_DIR}/man/${program}.1.gz)
  set(description ${CMAKE_SOURCE_DIR}/packaging/man/${program}.roff)
  add_custom_command(
    OUTPUT ${page}
    COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${program}_app> -DNAME=${program}
            -DDESCRIPTION=${description} -DOUT=${page} -DVERSION_FILE=${SORVANE_VERSION_TXT}
            -P ${CMAKE_SOURCE_DIR}/cmake/SorvaneManPage.cmake
    DEPENDS ${program}_app ${description} ${CMAKE_SOURCE_DIR}/cmake/SorvaneManPage.cmake
            ${SORVANE_VERSION_TXT}
    VERBATIM)
  list(APPEND man_pages ${page})
endforeach()
add_custom_target(sorvane_man_pages ALL DEPENDS ${man_pages})
install(FILES ${man_pages} DESTINATION share/man/man1)

# Debian's place for the licence and the changes; the changelog is written with the version at
# build time (cmake/SorvaneVersionFile.cmake).
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright ${SORVANE_CHANGELOG_GZ}
        DESTINATION share/doc/sorvane)

# What the desktop's application menu reads.
install(FILES ${CMAKE_SOURCE_DIR}/packaging/sorvane.desktop DESTINATION share/applications)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/sorvane.svg
        DESTINATION share/icons/hicolor/scalable/apps)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/sorvane.png
        DESTINATION share/icons/hicolor/256x256/apps)

# ---- Debian package: `cpack -G DEB` in the build folder (or scripts/make_deb.sh) ----
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME sorvane)
# The version is the one the build reports, commit included: cpack reads it from version.txt
# when it runs (packaging/cpack_config.cmake), so a package made after a new commit upgrades
# the installed one. The Debian revision is 1: the packaging lives with the sources.
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(SORVANE_VERSION_TXT_FOR_CPACK ${SORVANE_VERSION_TXT})
configure_file(${CMAKE_SOURCE_DIR}/packaging/cpack_config.cmake.in
               ${CMAKE_BINARY_DIR}/cpack_config.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/cpack_config.cmake)
set(CPACK_PACKAGE_VENDOR "Veltorin")
set(CPACK_PACKAGE_CONTACT "Sorvane developers <sorvane@veltorin.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "turn manga pages into vertical videos")
# The lines of the long description stay within 80 columns, as Debian asks.
set(CPACK_PACKAGE_DESCRIPTION
    "Sorvane finds the framed panels of manga pages (image folders or PDFs) and\n"
    "tours them in reading order as a short vertical video, with transitions,\n"
    "cards, header and footer text, music, sounds and narration. It ships an\n"
    "editor window (sorvane) and the command-line tools koma_video,\n"
    "page_flip_video and typeset_bubbles.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Built with debugging information; the package does without it.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries the programs load are worked out by dpkg-shlibdeps (package dpkg-dev); the rest
# are programs and data run or read at run time, which no linker sees: ffmpeg encodes every
# video, and the Japanese and emoji fonts are the fallback when the bundled font is absent.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Either Japanese font will do; without the emoji font the emoji in texts are left out. The
# Qt translations give the file dialogs and standard buttons their Japanese.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "ffmpeg, fontconfig, fonts-noto-cjk | fonts-ipaexfont-gothic, qt6-translations-l10n")
# "Show the folder" in the window opens it through xdg-open; everything else works without.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-color-emoji, xdg-utils")
include(CPack)
