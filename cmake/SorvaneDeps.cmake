# Every dependency is a Debian package installed by scripts/setup.sh.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

# OpenCV: the split Debian packages ship no OpenCVConfig.cmake, so find the three libraries by hand.
find_path(OPENCV_INCLUDE_DIR opencv2/core.hpp PATHS /usr/include/opencv4 REQUIRED)
foreach(part core imgproc imgcodecs)
  find_library(OPENCV_${part}_LIB opencv_${part} REQUIRED)
endforeach()
add_library(sorvane_opencv INTERFACE)
target_include_directories(sorvane_opencv SYSTEM INTERFACE ${OPENCV_INCLUDE_DIR})
target_link_libraries(sorvane_opencv INTERFACE ${OPENCV_core_LIB} ${OPENCV_imgproc_LIB}
                                               ${OPENCV_imgcodecs_LIB})
add_library(Sorvane::opencv ALIAS sorvane_opencv)

# MuPDF is a static library; its own dependencies come from pkg-config --static, plus harfbuzz.
pkg_check_modules(MUPDF_STATIC REQUIRED IMPORTED_TARGET GLOBAL mupdf)
execute_process(COMMAND ${PKG_CONFIG_EXECUTABLE} --static --libs mupdf
                OUTPUT_VARIABLE MUPDF_STATIC_LIBS OUTPUT_STRIP_TRAILING_WHITESPACE)
separate_arguments(MUPDF_STATIC_LIBS UNIX_COMMAND "${MUPDF_STATIC_LIBS}")
add_library(sorvane_mupdf INTERFACE)
target_include_directories(sorvane_mupdf SYSTEM INTERFACE ${MUPDF_STATIC_INCLUDE_DIRS})
target_link_libraries(sorvane_mupdf INTERFACE ${MUPDF_STATIC_LIBS} -lharfbuzz)
add_library(Sorvane::mupdf ALIAS sorvane_mupdf)

# libjpeg(-turbo) directly, besides OpenCV's own use of it: page pictures decode straight to RGB.
find_package(JPEG REQUIRED)

# libdeflate inflates PNG image data several times faster than zlib; it ships no CMake or
# pkg-config file on Debian, so it is found by hand.
find_path(LIBDEFLATE_INCLUDE_DIR libdeflate.h)
find_library(LIBDEFLATE_LIB deflate)
if(NOT LIBDEFLATE_INCLUDE_DIR OR NOT LIBDEFLATE_LIB)
  message(FATAL_ERROR "libdeflate not found: install the Debian package libdeflate-dev "
                      "(scripts/setup.sh --deps-only installs every dependency)")
endif()
add_library(sorvane_libdeflate INTERFACE)
target_include_directories(sorvane_libdeflate SYSTEM INTERFACE ${LIBDEFLATE_INCLUDE_DIR})
target_link_libraries(sorvane_libdeflate INTERFACE ${LIBDEFLATE_LIB})
add_library(Sorvane::libdeflate ALIAS sorvane_libdeflate)

# zlib only for the tests, which write PNG files by hand.
find_package(ZLIB REQUIRED)

find_package(Freetype REQUIRED)
find_package(yaml-cpp REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(CLI11 REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc)
pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET GLOBAL sndfile)
pkg_check_modules(QRENCODE REQUIRED IMPORTED_TARGET GLOBAL libqrencode)
add_library(Sorvane::sndfile ALIAS PkgConfig::SNDFILE)
add_library(Sorvane::qrencode ALIAS PkgConfig::QRENCODE)

# Only the window modules link Qt Widgets; Test gives the offscreen widget tests their events.
find_package(Qt6 REQUIRED COMPONENTS Widgets Test)

find_package(GTest REQUIRED)
