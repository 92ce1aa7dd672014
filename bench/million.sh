#!/usr/bin/env bash
# Re-indexing a million messages in one run: a store of four accounts of
# one folder each (mkstore generate; the Inbox, as Sent Mail and Trash are
# never re-indexed), every folder REINDEX = READ, one Run.
# The same is done first for a store of 100,000 messages of the same shape,
# the baseline. Each store is re-indexed twice (the first run brings its
# files into the page cache); the second is measured. Prints
#  (a) peak memory (max RSS) per message of the large run, against a budget
#      of 300 bytes a message plus the largest index file (the ratio should
#      stay at 1.00 or less);
#  (b) time per message of the large run against the baseline's (aim: 1.20
#      or less).
# Every new index is checked against the generated one (equal but for the
# status digit). The stores are made below .scratch/ in the checkout, on
# its file system, or below SCRATCH_DIR (a tmpfs, say), and removed at the
# end (after the figures are printed: removing a million files from a disk
# takes a while). BUILD names the build directory
# (default: build); MESSAGES and BASELINE the two sizes (default: 1000000
# and 100000), a multiple of four each; JOBS the build's parallel jobs
# (default: 2).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build}
messages=${MESSAGES:-1000000}
baseline=${BASELINE:-100000}
folders=4
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "${JOBS:-2}" --target torvex mkstore >/dev/null
torvex=$(cd "$build" && pwd)/torvex/torvex
scratch=${SCRATCH_DIR:-$PWD/.scratch}
mkdir -p "$scratch"
work=$(mktemp -d "$scratch/million.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/tmp"
export TMP="$work/tmp"

# measure OUT CMD...: wall seconds, max RSS in KiB, exit code.
cat >"$work/measure.py" <<'EOF'
import resource, subprocess, sys, time
with open(sys.argv[1], "wb") as out:
    t0 = time.perf_counter()
    rc = subprocess.call(sys.argv[2:], stdout=out, stderr=subprocess.STDOUT)
    t = time.perf_counter() - t0
print("%.6f %d %d" % (t, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss, rc))
EOF

# reindex N: makes a store of N messages, re-indexes it twice and checks it;
# sets secs, rss (KiB) and bag (bytes of the largest index).
reindex() {
  local n=$1 store=$work/store$1 f
  "$build"/tools/mkstore generate "$store" --accounts $folders --folders 1 --messages $((n / folders)) \
    --seed 11 >/dev/null
  local dirs=("$store"/*.ACT/*.FLD)
  bag=0
  for f in "${dirs[@]}"; do
    cut -c2- "$f/FOLDER.BAG" | LC_ALL=C sort >"$f.expected"
    local size
    size=$(stat -c %s "$f/FOLDER.BAG")
    [ "$size" -gt "$bag" ] && bag=$size
  done
  {
    printf 'BASE = "%s"\n' "$store"
    for name in "Home" "Work Mail" "Club" "Family"; do
      printf 'ACCOUNT = "%s"\nFOLDER = "Inbox"\nREINDEX = READ\n' "$name"
    done
  } >"$work/run.cfg"
  local rc
  for _ in 1 2; do
    read -r secs rss rc < <(python3 "$work/measure.py" "$work/out" "$torvex" "$work/run.cfg" Run)
    if [ "$rc" -ne 0 ] || [ "$(grep -c "^$((n / folders))   files indexed.$" "$work/out")" -ne $folders ]; then
      echo "re-index of $n messages failed ($rc)" >&2
      tail -5 "$work/out" >&2
      exit 1
    fi
  done
  for f in "${dirs[@]}"; do
    if ! cut -c2- "$f/FOLDER.BAG" | LC_ALL=C sort | cmp -s - "$f.expected"; then
      echo "the new index of $f differs from the generated one" >&2
      exit 1
    fi
  done
}

reindex "$baseline"
base_secs=$secs base_rss=$rss
rm -rf "$work/store$baseline"
reindex "$messages"
awk -v n="$messages" -v b="$baseline" -v t="$secs" -v bt="$base_secs" -v rss="$rss" -v brss="$base_rss" \
  -v bag="$bag" 'BEGIN {
  per = rss * 1024 / n; budget = 300 * n + bag
  printf "store: 4 accounts of one folder; %d messages re-indexed in one Run, baseline %d\n", n, b
  printf "(a) peak memory: %.1f MiB, %.0f bytes a message (baseline run: %.1f MiB); budget 300 bytes a message + the largest index (%.1f MiB) = %.1f MiB; ratio %.2f (aim: 1.00 or less)\n",
    rss / 1024, per, brss / 1024, bag / 1048576, budget / 1048576, rss * 1024 / budget
  printf "(b) time: %.2f s, %.2f us a message; baseline %.2f s, %.2f us a message; ratio %.2f (aim: 1.20 or less)\n",
    t, t / n * 1e6, bt, bt / b * 1e6, (t / n) / (bt / b) }'
