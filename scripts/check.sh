#!/usr/bin/env bash
# The full check, which CI runs (.ci/run): the everyday test command
# (scripts/test.sh), then the same tests in a build with AddressSanitizer and
# UndefinedBehaviorSanitizer and in a clang build (warnings are errors in
# each), what the plain build installs and packages, with lintian
# (scripts/install_test.sh), and the fuzz targets, each replaying its seed
# corpus once. Prints each part's time and, last, whether it passed.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
source scripts/build.sh
trap 'parts_summary "scripts/check.sh"' EXIT

jobs=$(nproc 2>/dev/null || echo 2)
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

part "everyday test command" bash scripts/test.sh

build_and_test() {  # DIR CMAKE-FLAGS...
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja -DTORVEX_WERROR=ON -DTORVEX_SWCLOSE=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 600)
}
part "sanitizer build and tests" build_and_test build-asan -DCMAKE_BUILD_TYPE=Debug -DTORVEX_SANITIZE=ON
part "clang build and tests" build_and_test build-clang -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++
part "install, package, lintian" bash scripts/install_test.sh build

fuzz_build() {
  cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug -DTORVEX_FUZZ=ON \
    -DTORVEX_SANITIZE=ON -DTORVEX_TESTS=OFF -DTORVEX_WERROR=ON >/dev/null
  cmake --build build-fuzz -j "$jobs"
}
part "fuzz build" fuzz_build
part "fuzz corpora replayed" bash scripts/fuzz.sh replay
