#!/usr/bin/env bash
# The fuzz targets of fuzz/ (built in build-fuzz with TORVEX_FUZZ=ON).
#
#   bash scripts/fuzz.sh [seconds] [target...]
#     A campaign: each target in turn (all by default) for `seconds` (600),
#     one at a time, with fuzz/dict/<target>.dict where there is one. New
#     inputs go to .scratch/fuzz/corpus/<target>, so that the seeds in
#     fuzz/corpus/<target> stay few; crashes, leaks and timeouts are saved
#     in .scratch/fuzz/crashes/<target>/.
#     The index targets also fail a Run that changes a file of the store
#     other than messages and indexes (TORVEX_FUZZ_STORE_CHECK=0: not).
#   bash scripts/fuzz.sh replay [target...]
#     Runs every seed of each target once (what scripts/check.sh does); any
#     report fails it.
set -euo pipefail
cd "$(dirname "$0")/.."

all=(fuzz_config fuzz_index fuzz_index_archive fuzz_journal fuzz_settings fuzz_headers fuzz_readers fuzz_zipdir)
bin=build-fuzz/fuzz
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# The logs, and below TMPDIR (memory where there is some) each target's
# work directory: one that a crash left behind goes with this one.
work=$(mktemp -d "${TMPDIR:-/tmp}/torvex-fuzz-run.XXXXXX")
stores=$work
[ -w /dev/shm ] && stores=$(mktemp -d /dev/shm/torvex-fuzz-run.XXXXXX)
trap 'rm -rf "$work" "$stores"' EXIT
export TMPDIR=$stores

need() {
  [ -x "$bin/$1" ] || { echo "fuzz: $bin/$1 missing; build build-fuzz first (see README)" >&2; exit 2; }
}

if [ "${1:-}" = replay ]; then
  shift
  targets=("$@")
  [ $# -gt 0 ] || targets=("${all[@]}")
  fail=0
  for t in "${targets[@]}"; do
    need "$t"
    seeds=(fuzz/corpus/"$t"/*)
    # Standard error of the program (the dumps of LOGMODE = DEBUG) is
    # closed; the fuzzer and the sanitizers keep theirs.
    if "$bin/$t" -close_fd_mask=3 "${seeds[@]}" >"$work/$t.log" 2>&1; then
      echo "fuzz replay: $t: ${#seeds[@]} seeds"
    else
      echo "fuzz replay: $t FAILED"
      grep -vE '^(Running|Executed|INFO:)' "$work/$t.log" | head -60
      fail=1
    fi
  done
  exit $fail
fi

seconds=600
if [[ "${1:-}" =~ ^[0-9]+$ ]]; then
  seconds=$1
  shift
fi
targets=("$@")
[ $# -gt 0 ] || targets=("${all[@]}")
for t in "${targets[@]}"; do
  need "$t"
  corpus=.scratch/fuzz/corpus/$t
  crashes=.scratch/fuzz/crashes/$t
  mkdir -p "$corpus" "$crashes"
  dict=()
  [ -f "fuzz/dict/$t.dict" ] && dict=(-dict="fuzz/dict/$t.dict")
  echo "== $t: $seconds s; new inputs in $corpus, crashes in $crashes/"
  "$bin/$t" -max_total_time="$seconds" -max_len=8192 -timeout=30 -close_fd_mask=3 "${dict[@]}" \
    -artifact_prefix="$crashes/" "$corpus" "fuzz/corpus/$t" 2>&1 | tee "$work/$t.log" |
    grep -E 'INITED|pulse|DONE|ERROR|SUMMARY|Test unit written' || true
  tail -n 1 "$work/$t.log"
done
find .scratch/fuzz/crashes -type f 2>/dev/null | grep -q . && echo "fuzz: crashes kept in .scratch/fuzz/crashes/" || true
