# Helpers shared by every module, test and tool target.

# Our own code builds with warnings as errors; system headers are included with -isystem.
# The fuzz build (clang) keeps the warnings but not as errors: the plain build guards them.
function(sorvane_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(NOT SORVANE_FUZZ)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# sorvane_module(<name> SOURCES ... DEPS ...)
# One static library per module; its public headers are included as "<module>/<header>.hpp".
function(sorvane_module name)
  cmake_parse_arguments(M "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${M_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${M_DEPS})
  sorvane_warnings(${name})
endfunction()

# sorvane_qt_module(<name> SOURCES ... DEPS ...): a module with Qt classes (moc run on them).
function(sorvane_qt_module name)
  sorvane_module(${name} ${ARGN})
  set_target_properties(${name} PROPERTIES AUTOMOC ON)
endfunction()

# sorvane_test(<name> [QT] SOURCES ... DEPS ...): one GoogleTest executable, one CTest entry.
# QT tests get a main that makes the offscreen QApplication before any test runs.
function(sorvane_test name)
  cmake_parse_arguments(T "QT" "" "SOURCES;DEPS" ${ARGN})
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
  add_test(NAME ${name} COMMAND ${name} WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
endfunction()

# sorvane_app(<name> SOURCES ... DEPS ...): an executable built to build/<name>. The target is
# called <name>_app because several programs share their name with the module they run.
function(sorvane_app name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name}_app ${A_SOURCES})
  target_link_libraries(${name}_app PRIVATE ${A_DEPS})
  set_target_properties(${name}_app PROPERTIES OUTPUT_NAME ${name}
                                               RUNTIME_OUTPUT_DIRECTORY ${SORVANE_BIN_DIR})
  sorvane_warnings(${name}_app)
endfunction()
