# The version every program reports and the package carries: the project's version, plus, in a
# git checkout, the number of commits and the short hash of the one built ("0.2.0+git123.abcdef0"),
# so that each newer commit gives a newer Debian version and an installed package upgrades.
#
# The commit is looked up at every build, not only when CMake runs: a build after a new commit
# must not keep reporting the old one. The look-up writes two files, and only when their text
# changes (so an unchanged commit relinks nothing):
#   <build>/generated/version.cpp   base::version() (src/base/version.hpp)
#   <build>/version.txt             the same text, read by CPack for the package version
#   <build>/changelog.Debian.gz     the package's changelog, naming the version

set(SORVANE_VERSION_CPP ${CMAKE_BINARY_DIR}/generated/version.cpp)
set(SORVANE_VERSION_TXT ${CMAKE_BINARY_DIR}/version.txt)
set(SORVANE_CHANGELOG_GZ ${CMAKE_BINARY_DIR}/changelog.Debian.gz)
set(SORVANE_VERSION_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/SorvaneVersionFile.cmake)

set(version_args -DBASE_VERSION=${PROJECT_VERSION} -DSOURCE_DIR=${CMAKE_SOURCE_DIR}
                 -DCPP_FILE=${SORVANE_VERSION_CPP} -DTXT_FILE=${SORVANE_VERSION_TXT}
                 -DCHANGELOG_FILE=${SORVANE_CHANGELOG_GZ})
# Once now, so the files exist before the first build and CPack's configuration can name them.
execute_process(COMMAND ${CMAKE_COMMAND} ${version_args} -P ${SORVANE_VERSION_SCRIPT})
add_custom_target(sorvane_version
                  COMMAND ${CMAKE_COMMAND} ${version_args} -P ${SORVANE_VERSION_SCRIPT}
                  BYPRODUCTS ${SORVANE_VERSION_CPP} ${SORVANE_VERSION_TXT} ${SORVANE_CHANGELOG_GZ}
                  VERBATIM)
