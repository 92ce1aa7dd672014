#!/usr/bin/env bash
# The everyday test command: checks the layering, builds everything once in
# build/ (the build the sample command makes: nothing is built twice) and
# runs every test. Prints each part's time and, last, whether it passed.
# The full check (sanitizers, clang, the package, the fuzz replay) is
# scripts/check.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
source scripts/build.sh
trap 'parts_summary "scripts/test.sh"' EXIT

part "packages" install_missing
part "layering" bash scripts/layercheck.sh
part "build (build/)" plain_build
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
part "tests" bash -c 'cd build && ctest --output-on-failure -j "$(nproc 2>/dev/null || echo 2)" --timeout 600'
