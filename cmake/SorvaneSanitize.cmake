# Sanitizer builds (./test.sh --sanitize, --tsan): every target of the tree, ours and the tests,
# is compiled and linked with the sanitizer, so the programs the command-line tests start are
# checked too. System libraries (Qt, OpenCV, FFmpeg's libraries) are not instrumented; their
# reports are suppressed in tests/sanitizers/ with a reason for each entry.
#   -DSORVANE_SANITIZE=address   AddressSanitizer and UndefinedBehaviorSanitizer
#   -DSORVANE_SANITIZE=thread    ThreadSanitizer
set(SORVANE_SANITIZE "" CACHE STRING "sanitizer build: address (with undefined) or thread")
if(SORVANE_SANITIZE STREQUAL "address")
  # Undefined behaviour stops the program, so a test cannot pass over it with a warning.
  set(_sorvane_san -fsanitize=address,undefined -fno-sanitize-recover=all)
elseif(SORVANE_SANITIZE STREQUAL "thread")
  set(_sorvane_san -fsanitize=thread)
  # Every program runs OpenCV's loops on the calling thread (see the source's comment): the
  # constructor is compiled here once and linked into each executable.
  set(_sorvane_serial ${CMAKE_BINARY_DIR}/opencv_serial.o)
  execute_process(
    COMMAND ${CMAKE_CXX_COMPILER} -fsanitize=thread -O1 -c
            ${CMAKE_SOURCE_DIR}/tests/sanitizers/opencv_serial.cpp -o ${_sorvane_serial}
    RESULT_VARIABLE _sorvane_rc)
  if(NOT _sorvane_rc EQUAL 0)
    message(FATAL_ERROR "tests/sanitizers/opencv_serial.cpp did not compile")
  endif()
  add_link_options("$<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:${_sorvane_serial}>")
  # It is compiled at configure time, so an edit of it must configure the tree again.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               ${CMAKE_SOURCE_DIR}/tests/sanitizers/opencv_serial.cpp)
elseif(NOT SORVANE_SANITIZE STREQUAL "")
  message(FATAL_ERROR "SORVANE_SANITIZE must be address, thread or empty, not ${SORVANE_SANITIZE}")
endif()
if(_sorvane_san)
  # GCC's sanitizer instrumentation makes its flow analysis see uninitialised values in
  # library templates (std::regex, std::function) where there are none; the plain build keeps
  # the warning as an error.
  add_compile_options(${_sorvane_san} -fno-omit-frame-pointer -Wno-error=maybe-uninitialized)
  add_link_options(${_sorvane_san})
endif()

# Fuzz build (./test.sh --fuzz): clang only, a tree of the modules and the libFuzzer targets of
# fuzz/, everything instrumented for coverage and checked by ASan and UBSan.
option(SORVANE_FUZZ "fuzz build with libFuzzer (needs clang)" OFF)
if(SORVANE_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "SORVANE_FUZZ needs clang: -DCMAKE_CXX_COMPILER=clang++")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
