#!/usr/bin/env bash
# Checks the layering, builds everything three times (plain, with
# AddressSanitizer and UndefinedBehaviorSanitizer, and with clang; warnings
# are errors in each) and runs every test in each build, and checks what the
# plain build installs and packages (scripts/install_test.sh); then builds
# the fuzz targets and replays each one's seed corpus once.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
install_missing

bash scripts/layercheck.sh

jobs=$(nproc 2>/dev/null || echo 2)
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

for variant in plain asan clang; do
  dir=build
  # swclose asked for: a missing libX11 stops the build instead of leaving
  # swclose out.
  flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DTORVEX_WERROR=ON -DTORVEX_SWCLOSE=ON)
  if [ "$variant" = asan ]; then
    dir=build-asan
    flags=(-DCMAKE_BUILD_TYPE=Debug -DTORVEX_SANITIZE=ON -DTORVEX_WERROR=ON -DTORVEX_SWCLOSE=ON)
  elif [ "$variant" = clang ]; then
    dir=build-clang
    flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DTORVEX_WERROR=ON -DTORVEX_SWCLOSE=ON -DCMAKE_CXX_COMPILER=clang++)
  fi
  echo "== $variant build ($dir)"
  cmake -S . -B "$dir" -G Ninja "${flags[@]}" >/dev/null
  cmake --build "$dir" -j "$jobs"
  echo "== $variant tests"
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 600)
  if [ "$variant" = plain ]; then
    echo "== install and package ($dir)"
    bash scripts/install_test.sh "$dir"
  fi
done

echo "== fuzz build (build-fuzz)"
cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug -DTORVEX_FUZZ=ON \
  -DTORVEX_SANITIZE=ON -DTORVEX_TESTS=OFF -DTORVEX_WERROR=ON >/dev/null
cmake --build build-fuzz -j "$jobs"
echo "== fuzz corpora replayed"
bash scripts/fuzz.sh replay
