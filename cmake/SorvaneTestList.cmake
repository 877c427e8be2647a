# Run by ctest (through the include file sorvane_test writes) whenever a test executable is newer
# than its list: asks the executable for its tests and writes the CTest entries to OUT.
#  - The tests matching the E2E filter are one entry per suite, labelled e2e: these take seconds
#    to minutes, and `ctest -j` can only share them out between the cores entry by entry.
#  - The other tests are one entry, <MODULE>.unit, labelled unit. Each entry is a process, and a
#    process that loads OpenCV costs about a quarter of a second of CPU before any test runs
#    (OpenCV's image codecs pull in some 140 shared libraries), far longer than most unit tests
#    take: one entry per suite made `ctest -L unit` twice as long, one per test three times.
# Set by the include file: EXE, MODULE (the entries' name prefix), E2E (GoogleTest patterns joined by ':',
# "*" for all, empty for none), WORKDIR, OUT.

function(sorvane_listed_tests filter result)
  set(args --gtest_list_tests)
  if(filter)
    list(APPEND args "--gtest_filter=${filter}")
  endif()
  execute_process(COMMAND "${EXE}" ${args} WORKING_DIRECTORY "${WORKDIR}" TIMEOUT 120
                  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${EXE} could not list its tests (${status}):\n${listing}${errors}")
  endif()
  # "Suite." lines, each followed by "  Test" lines; either may end in a "  # Param..." note.
  string(REPLACE ";" "\\;" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  set(tests "")
  set(suite "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "  #.*" "" line "${line}")
    if(line MATCHES "^([^ ]+)\\.$")
      set(suite "${CMAKE_MATCH_1}")
    elseif(suite AND line MATCHES "^  ([^ ]+)$")
      list(APPEND tests "${suite}.${CMAKE_MATCH_1}")
    endif()
  endforeach()
  set(${result} "${tests}" PARENT_SCOPE)
endfunction()

set(entries "")
set(unit_filter "")
set(e2e_tests "")
if(E2E)
  sorvane_listed_tests("${E2E}" e2e_tests)
  if(NOT E2E STREQUAL "*")
    set(unit_filter "-${E2E}")
  endif()
endif()
set(unit_tests "")
if(NOT E2E STREQUAL "*")
  sorvane_listed_tests("${unit_filter}" unit_tests)
endif()

# One entry per suite of e2e tests: one per test spent more on starting processes than the
# finer sharing between the cores saved (e2e 144 s against 124 s on two cores).
set(e2e_suites "")
foreach(test IN LISTS e2e_tests)
  string(REGEX REPLACE "\\..*" "" suite "${test}")
  list(APPEND e2e_suites "${suite}")
  list(APPEND "e2e_of_${suite}" "${test}")
endforeach()
list(REMOVE_DUPLICATES e2e_suites)
foreach(suite IN LISTS e2e_suites)
  list(JOIN "e2e_of_${suite}" ":" filter)
  string(APPEND entries "add_test([==[${MODULE}.${suite}]==] [==[${EXE}]==] [==[--gtest_filter=${filter}]==])\n"
         "set_tests_properties([==[${MODULE}.${suite}]==] PROPERTIES LABELS e2e"
         " WORKING_DIRECTORY [==[${WORKDIR}]==] SKIP_REGULAR_EXPRESSION [==[\\[  SKIPPED \\]]==])\n")
endforeach()

if(unit_tests)
  set(args "")
  if(unit_filter)
    set(args " [==[--gtest_filter=${unit_filter}]==]")
  endif()
  string(APPEND entries "add_test([==[${MODULE}.unit]==] [==[${EXE}]==]${args})\n"
         "set_tests_properties([==[${MODULE}.unit]==] PROPERTIES LABELS unit"
         " WORKING_DIRECTORY [==[${WORKDIR}]==])\n")
endif()

file(WRITE "${OUT}" "${entries}")
