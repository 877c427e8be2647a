#!/usr/bin/env bash
# The test suite in a checked build, each in its own build tree beside build/ (test.sh calls it):
#   checked_suite.sh asan [ctest arguments]   AddressSanitizer + UBSan (GCC), build-asan/
#   checked_suite.sh tsan [ctest arguments]   ThreadSanitizer (GCC), build-tsan/
#   checked_suite.sh fuzz [ctest arguments]   the libFuzzer targets (clang), build-fuzz/: each
#                                             fuzzed for SORVANE_FUZZ_SECONDS (default 5) seconds
# The builds are long on a small machine: CMAKE_BUILD_PARALLEL_LEVEL limits the build's jobs.
# The reports of libraries that are not ours are suppressed by tests/sanitizers/*.supp.
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:?asan, tsan or fuzz}
shift
root=$PWD
supp=$root/tests/sanitizers

config=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo)
if command -v ccache >/dev/null 2>&1; then
  config+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi

case $mode in
  asan)
    scripts/setup.sh --deps-only
    dir=build-asan
    config+=(-DSORVANE_SANITIZE=address)
    # Leaks are checked too; a report of any kind fails the program that made it.
    export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=0"
    export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
    ;;
  tsan)
    scripts/setup.sh --deps-only
    dir=build-tsan
    config+=(-DSORVANE_SANITIZE=thread)
    export TSAN_OPTIONS="suppressions=$supp/tsan.supp:second_deadlock_stack=1:history_size=7"
    ;;
  fuzz)
    scripts/setup.sh --deps-only clang libclang-rt-dev
    dir=build-fuzz
    config+=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DSORVANE_FUZZ=ON
             "-DSORVANE_FUZZ_SECONDS=${SORVANE_FUZZ_SECONDS:-5}")
    ;;
  *)
    echo "checked_suite.sh: unknown mode $mode (asan, tsan or fuzz)" >&2
    exit 2
    ;;
esac

cmake -S . -B "$dir" "${config[@]}" >/dev/null
cmake --build "$dir"
cd "$dir"
# Checked programs run several times slower than plain ones.
ctest --output-on-failure --timeout 3600 "$@"
