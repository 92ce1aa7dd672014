#!/usr/bin/env bash
# Builds the Debian packages: a build of its own in build-pkg (BUILD_DIR to
# choose another) of the two programs only, no tests, tools or benchmarks,
# then cpack. The packages are build-pkg/torvex_<version>_<architecture>.deb
# and build-pkg/swclose_<version>_<architecture>.deb.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
install_missing

dir=${BUILD_DIR:-build-pkg}
# Debian's flags, hardened (fortify, stack protector, relro, bindnow), and
# its optimisation: the build type None adds nothing of its own. CMake reads
# no CPPFLAGS, so the preprocessor's flags go with the compiler's. Given on
# the command line, they replace those a build directory made earlier has.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
buildflag() { dpkg-buildflags --get "$1"; }
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=None -DTORVEX_TESTS=OFF -DTORVEX_SWCLOSE=ON \
  -DCMAKE_CXX_FLAGS="$(buildflag CPPFLAGS) $(buildflag CXXFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(buildflag LDFLAGS)" >/dev/null
cmake --build "$dir" -j "$(nproc 2>/dev/null || echo 2)" --target torvex swclose
(cd "$dir" && cpack -G DEB)
