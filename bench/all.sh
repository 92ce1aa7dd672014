#!/usr/bin/env bash
# Runs the benchmarks and prints one table of their paired ratios: each
# torvex run against its floor or peer, median [min-max] over the pairs, per
# store size. SIZES (default "10000 50000 200000") and PAIRS (default 5) go
# to every benchmark that takes them (archive_night, without PAIRS, makes 3
# pairs from 50,000 members); BENCHES picks the benchmarks (default
# "indexer runner archive archive_night small_folders discovery journal");
# the other variables of the scripts pass through (BUILD, DISK_DELETE_SIZES,
# ARCHIVE_MEMBERS, FOLDERS). Each script's own lines are printed as it goes.
set -euo pipefail
cd "$(dirname "$0")/.."
results=$(mktemp "${TMPDIR:-/tmp}/torvex-bench-results.XXXXXX")
trap 'rm -f "$results"' EXIT
export BENCH_RESULTS=$results
for b in ${BENCHES:-indexer runner archive archive_night small_folders discovery journal}; do
  echo "== bench/$b.sh"
  bash "bench/$b.sh"
done
echo
echo "== paired ratios, torvex / floor or peer: median [min-max] over ${PAIRS:-5} pairs"
awk -F'\t' '
  !($1 in seen) { seen[$1] = 1; labels[++nl] = $1 }
  { s = $2 == "" ? "-" : $2
    if (!(s in have)) { have[s] = 1; sizes[++ns] = s }
    cell[$1, s] = sprintf("%.2f [%.2f-%.2f]", $3, $4, $5) }
  END {
    w = 10
    for (i = 1; i <= nl; i++) { sub(/^ +/, "", labels[i]); if (length(labels[i]) > w) w = length(labels[i]) }
    printf "%-" w "s", "benchmark"
    for (j = 1; j <= ns; j++) printf "  %-18s", sizes[j] == "-" ? "fixed size" : sizes[j] " msgs"
    printf "\n"
    for (i = 1; i <= nl; i++) {
      printf "%-" w "s", labels[i]
      for (j = 1; j <= ns; j++) {
        c = ""
        for (k in seen) { l = k; sub(/^ +/, "", l); if (l == labels[i] && ((k, sizes[j]) in cell)) c = cell[k, sizes[j]] }
        printf "  %-18s", c == "" ? "." : c
      }
      printf "\n"
    }
  }' "$results"
