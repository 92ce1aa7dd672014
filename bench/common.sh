# Sourced by the benchmarks: builds the targets they name into $BUILD
# (default: build) and makes a scratch directory $work, removed on exit, with
# a TMP of its own so that the zip list stays out of the stores.
bench_setup() {
  cd "$(dirname "$0")/.."
  build=${BUILD:-build}
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" --target "$@" >/dev/null
  torvex=$(cd "$build" && pwd)/torvex/torvex
  work=$(mktemp -d "${TMPDIR:-/tmp}/torvex-bench.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  mkdir "$work/tmp"
  export TMP="$work/tmp"
}
