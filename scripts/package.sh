#!/usr/bin/env bash
# Builds the Debian package: a Release build of its own in build-pkg
# (BUILD_DIR to choose another; no tests), then cpack. The package is
# build-pkg/torvex_<version>_<architecture>.deb.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
install_missing

dir=${BUILD_DIR:-build-pkg}
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTORVEX_TESTS=OFF -DTORVEX_SWCLOSE=ON >/dev/null
cmake --build "$dir" -j "$(nproc 2>/dev/null || echo 2)"
(cd "$dir" && cpack -G DEB)
