# Run with `cmake -P` (cmake/SorvaneVersion.cmake): works out the full version and writes it to
# CPP_FILE, TXT_FILE and the package's changelog CHANGELOG_FILE (gzipped) when it differs from
# what they hold.
#   BASE_VERSION  the project's version     SOURCE_DIR  the source tree

set(version ${BASE_VERSION})
set(hash "")
set(date "")
find_program(GIT git)
if(GIT)
  execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} rev-list --count HEAD
                  OUTPUT_VARIABLE count RESULT_VARIABLE count_rc ERROR_QUIET
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} rev-parse --short=7 HEAD
                  OUTPUT_VARIABLE hash RESULT_VARIABLE hash_rc ERROR_QUIET
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  # A source tree unpacked from an archive, or a git that is not ours, gives the plain version.
  if(count_rc EQUAL 0 AND hash_rc EQUAL 0 AND count MATCHES "^[0-9]+$"
     AND hash MATCHES "^[0-9a-f]+$")
    set(version "${version}+git${count}.${hash}")
    execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} log -1 --format=%cD
                    OUTPUT_VARIABLE date ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  endif()
endif()

function(write_if_changed path text)
  if(EXISTS ${path})
    file(READ ${path} old)
    if(old STREQUAL text)
      return()
    endif()
  endif()
  file(WRITE ${path} "${text}")
endfunction()

write_if_changed(${TXT_FILE} "${version}\n")
write_if_changed(${CPP_FILE} "// Written by cmake/SorvaneVersionFile.cmake at build time.
#include \"base/version.hpp\"

namespace base {

const char* version() {
    return \"${version}\";
}

}  // namespace base
")

# Debian's changelog: one entry for this build, dated by its commit so that the same commit
# gives the same file. The Debian revision matches the package's (cmake/SorvaneInstall.cmake).
if(NOT date)
  string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)
endif()
if(hash)
  set(change "Built from commit ${hash}.")
else()
  set(change "Built from a source tree without git history.")
endif()
set(changelog "sorvane (${version}-1) unstable; urgency=medium

  * ${change}
  * Every program tells its version (--version), and each newer build has a
    newer package version.
  * The programs share one private library, /usr/lib/sorvane/libsorvane.so,
    and come with manual pages.

 -- Sorvane developers <sorvane@veltorin.invalid>  ${date}
")
string(REGEX REPLACE "\\.gz$" "" changelog_text ${CHANGELOG_FILE})
write_if_changed(${changelog_text} "${changelog}")
if(NOT EXISTS ${CHANGELOG_FILE} OR ${changelog_text} IS_NEWER_THAN ${CHANGELOG_FILE})
  execute_process(COMMAND gzip -9nc ${changelog_text} OUTPUT_FILE ${CHANGELOG_FILE}
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "gzip ${changelog_text} failed")
  endif()
endif()
