# Helpers shared by every module, test and tool target.

set(SORVANE_TEST_LIST_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/SorvaneTestList.cmake)

# Our own code builds with warnings as errors; system headers are included with -isystem.
# The fuzz build (clang) keeps the warnings but not as errors: the plain build guards them.
function(sorvane_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(NOT SORVANE_FUZZ)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# sorvane_include_root(<target> <PUBLIC|INTERFACE>): the target's headers, in the module folder
# of the same name under src/, are seen through a folder of its own in the build tree holding
# one link, include_roots/<target>/<target> → src/<target>. A target therefore sees its own
# headers and those of the modules it links, and no others: an include that goes up the module
# graph fails to compile.
function(sorvane_include_root target scope)
  set(root ${CMAKE_BINARY_DIR}/include_roots/${target})
  file(MAKE_DIRECTORY ${root})
  file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/${target} ${root}/${target} SYMBOLIC)
  target_include_directories(${target} ${scope} ${root})
endfunction()

# sorvane_module(<name> SOURCES ... DEPS ... [PRIVATE_DEPS ...])
# One static library per module; its public headers are included as "<module>/<header>.hpp".
# PRIVATE_DEPS are libraries its sources use that its headers do not show to its users.
# Every module is also part of the one shared library the programs load (sorvane_private_library
# below), so its code is position-independent. Calls inside the module need not allow for another
# library replacing its functions: that keeps them direct and inlinable, as in a plain executable.
function(sorvane_module name)
  cmake_parse_arguments(M "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${M_SOURCES})
  sorvane_include_root(${name} PUBLIC)
  target_link_libraries(${name} PUBLIC ${M_DEPS} PRIVATE ${M_PRIVATE_DEPS})
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  target_compile_options(${name} PRIVATE -fno-semantic-interposition)
  sorvane_warnings(${name})
  set_property(GLOBAL APPEND PROPERTY SORVANE_MODULES ${name})
endfunction()

# sorvane_private_library(): the shared library libsorvane.so holding every module declared with
# sorvane_module, built to build/lib/sorvane and installed to <prefix>/lib/sorvane. The programs
# load it instead of each carrying its own static copy of the modules and of MuPDF (a static
# library of about 40 MB, mostly built-in fonts). Call it once, after the last module.
function(sorvane_private_library)
  get_property(modules GLOBAL PROPERTY SORVANE_MODULES)
  # A library needs one source of its own; the modules' objects come in whole below.
  set(stub ${CMAKE_BINARY_DIR}/generated/sorvane_private.cpp)
  if(NOT EXISTS ${stub})
    file(WRITE ${stub} "// libsorvane.so is made of the modules' objects alone.\n")
  endif()
  add_library(sorvane_private SHARED ${stub})
  foreach(module ${modules})
    target_sources(sorvane_private PRIVATE $<TARGET_OBJECTS:${module}>)
  endforeach()
  # The modules' archives follow their objects on the link line only for their own
  # dependencies (MuPDF, OpenCV, Qt, …): every symbol of theirs is already defined.
  target_link_libraries(sorvane_private PRIVATE ${modules})
  set_target_properties(sorvane_private PROPERTIES
                        OUTPUT_NAME sorvane
                        LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib/sorvane)
  # Calls between the modules stay inside the library rather than going through its table of
  # exported symbols; no other library is meant to replace them. Libraries the modules link
  # and never call (a dependency of a module the library does not use) are not recorded.
  target_link_options(sorvane_private PRIVATE -Wl,-Bsymbolic-functions -Wl,--as-needed)
  # Loaded, never run: no execute bits (as Debian wants of shared libraries).
  install(TARGETS sorvane_private LIBRARY DESTINATION ${SORVANE_INSTALL_LIBDIR}
          PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endfunction()

# sorvane_qt_module(<name> SOURCES ... DEPS ...): a module with Qt classes (moc run on them).
function(sorvane_qt_module name)
  sorvane_module(${name} ${ARGN})
  set_target_properties(${name} PROPERTIES AUTOMOC ON)
endfunction()

# sorvane_test(<name> [QT] SOURCES ... DEPS ... [E2E <pattern>...] [RUNS <target>...])
# One GoogleTest executable, whose tests ctest runs as entries labelled `unit` or `e2e`:
#  - E2E lists, as GoogleTest patterns ("Build" for a whole suite, "Suite.Test", "*" for all),
#    the tests that run a program, encode with ffmpeg or otherwise take more than about a second.
#    Those of one suite are one entry, <module>.<Suite> (koma_video.Build), so `ctest -j`
#    spreads them over the cores.
#  - All the other tests are `unit`, one entry, <module>.unit: a process costs more to start
#    than most of them take to run, so `ctest -L unit` is quickest in as few as possible.
# The entries are read from the executable when ctest runs (cmake/SorvaneTestList.cmake), not
# when it is built. RUNS names the program targets its tests start, built before it.
# QT tests get a main that makes the offscreen QApplication before any test runs.
function(sorvane_test name)
  cmake_parse_arguments(T "QT" "" "SOURCES;DEPS;E2E;RUNS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  if(T_QT)
    target_link_libraries(${name} PRIVATE ${T_DEPS} sorvane_fixtures sorvane_qt_test_main
                                          GTest::gtest Qt6::Test)
    set_target_properties(${name} PROPERTIES AUTOMOC ON)
  else()
    target_link_libraries(${name} PRIVATE ${T_DEPS} sorvane_fixtures GTest::gtest GTest::gtest_main)
  endif()
  target_compile_definitions(${name} PRIVATE SORVANE_BUILD_DIR="${CMAKE_BINARY_DIR}"
                                             SORVANE_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  sorvane_warnings(${name})
  if(T_RUNS)
    add_dependencies(${name} ${T_RUNS})
  endif()

  string(REGEX REPLACE "^test_" "" module ${name})
  set(e2e "")
  foreach(pattern ${T_E2E})
    if(NOT pattern MATCHES "[.*]")
      string(APPEND pattern ".*")
    endif()
    list(APPEND e2e ${pattern})
  endforeach()
  list(JOIN e2e ":" e2e)
  # ctest reads this file before it runs anything; it lists the tests again only when the
  # executable, this file or the listing script is newer than the list.
  set(list_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_entries.cmake")
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_include.cmake")
  file(GENERATE OUTPUT "${include_file}" CONTENT
"if(NOT EXISTS [==[$<TARGET_FILE:${name}>]==])
  add_test([==[${name}_NOT_BUILT]==] [==[${name}_NOT_BUILT]==])
  return()
endif()
if(NOT EXISTS [==[${list_file}]==] OR
   NOT [==[${list_file}]==] IS_NEWER_THAN [==[$<TARGET_FILE:${name}>]==] OR
   NOT [==[${list_file}]==] IS_NEWER_THAN [==[${include_file}]==] OR
   NOT [==[${list_file}]==] IS_NEWER_THAN [==[${SORVANE_TEST_LIST_SCRIPT}]==])
  set(EXE [==[$<TARGET_FILE:${name}>]==])
  set(MODULE [==[${module}]==])
  set(E2E [==[${e2e}]==])
  set(WORKDIR [==[${CMAKE_BINARY_DIR}]==])
  set(OUT [==[${list_file}]==])
  include([==[${SORVANE_TEST_LIST_SCRIPT}]==])
endif()
include([==[${list_file}]==])
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()

# sorvane_app(<name> SOURCES ... DEPS ...): an executable built to build/<name>. The target is
# called <name>_app because several programs share their name with the module they run.
# DEPS give the program the modules' headers; their code comes from libsorvane.so, which is linked
# first, so that nothing is left for the linker to take from the modules' archives after it. The
# installed program finds the library relative to its own place, so a moved tree keeps working.
function(sorvane_app name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name}_app ${A_SOURCES})
  target_link_libraries(${name}_app PRIVATE sorvane_private ${A_DEPS})
  # Only the libraries the program itself calls are recorded (Qt for the window, say), not
  # every library a module archive names.
  target_link_options(${name}_app PRIVATE -Wl,--as-needed)
  set_target_properties(${name}_app PROPERTIES OUTPUT_NAME ${name}
                                               RUNTIME_OUTPUT_DIRECTORY ${SORVANE_BIN_DIR}
                                               INSTALL_RPATH "$ORIGIN/../${SORVANE_INSTALL_LIBDIR}")
  sorvane_warnings(${name}_app)
endfunction()
