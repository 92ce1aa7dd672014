#!/usr/bin/env bash
# Discovery of a store with 2,000 folders: TORVEX compiling a configuration
# that only names the base directory, against a plain `find` of the same
# tree. Prints the ratio of the best of several runs of each.
set -euo pipefail
source "$(dirname "$0")/common.sh"
bench_setup torvex mkstore
"$build"/tools/mkstore generate "$work/store" --accounts 4 --folders 500 --messages 2 --seed 7 >/dev/null
printf 'BASE = "%s"\n' "$work/store" > "$work/discover.cfg"
folders=$(find "$work/store" -type d -iname '*.FLD' | wc -l)

best() {  # best wall time in nanoseconds of 7 runs of "$@"
  local best=0 t0 t1 i
  for i in 1 2 3 4 5 6 7; do
    t0=$(date +%s%N)
    "$@" >/dev/null 2>&1 || true
    t1=$(date +%s%N)
    if [ "$best" -eq 0 ] || [ $((t1 - t0)) -lt "$best" ]; then best=$((t1 - t0)); fi
  done
  echo "$best"
}

t_torvex=$(best "$torvex" "$work/discover.cfg")
find=$(best find "$work/store" -iname '*.FLD' -type d)
echo "folders: $folders"
echo "torvex discovery: $((t_torvex / 1000)) us"
echo "find:             $((find / 1000)) us"
awk -v a="$t_torvex" -v b="$find" 'BEGIN { printf "ratio torvex/find: %.2f (aim: 3.00 or less)\n", a / b }'
