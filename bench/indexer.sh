#!/usr/bin/env bash
# Re-indexing one folder of 100,000 messages (mkstore generate) with
# REINDEX = READ in Run mode, against indexer_readloop, which lists the
# folder and opens each file, reads its first 6,144 bytes and closes it: what
# any re-index must at least do. Both run with the files in the page cache,
# best of several runs. Prints
#  (a) the two times and their ratio (aim: 1.50 or less);
#  (b) the peak memory (max RSS) of the re-index run (aim: under 64 MiB).
# The new index is checked against the generated one (equal but for the
# status digit). BUILD names the build directory (default: build); MESSAGES
# the number of messages (default: 100000).
set -euo pipefail
source "$(dirname "$0")/common.sh"
bench_setup torvex mkstore indexer_readloop
messages=${MESSAGES:-100000}
store=$work/store
"$build"/tools/mkstore generate "$store" --accounts 1 --folders 1 --messages "$messages" --seed 7 >/dev/null
folder=$(echo "$store"/*.ACT/INBOX.FLD)
cut -c2- "$folder/FOLDER.BAG" | LC_ALL=C sort >"$work/expected"
printf 'BASE = "%s"\nACCOUNT = "Home"\nFOLDER = "Inbox"\nREINDEX = READ\n' "$store" >"$work/run.cfg"

# measure OUT CMD...: wall seconds, max RSS in KiB, exit code.
cat >"$work/measure.py" <<'EOF'
import resource, subprocess, sys, time
with open(sys.argv[1], "wb") as out:
    t0 = time.perf_counter()
    rc = subprocess.call(sys.argv[2:], stdout=out, stderr=subprocess.STDOUT)
    t = time.perf_counter() - t0
print("%.6f %d %d" % (t, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss, rc))
EOF

"$build"/bench/indexer_readloop "$folder" 1 >/dev/null  # into the page cache
ix_t="" ix_rss=0
for i in 0 1 2 3; do  # the first run warms up
  read -r t rss rc < <(python3 "$work/measure.py" "$work/out" "$torvex" "$work/run.cfg" Run)
  if [ "$rc" -ne 0 ] || ! grep -q "^$messages   files indexed.$" "$work/out"; then
    echo "re-index failed ($rc)" >&2
    tail -5 "$work/out" >&2
    exit 1
  fi
  [ "$rss" -gt "$ix_rss" ] && ix_rss=$rss
  if [ "$i" -gt 0 ] && { [ -z "$ix_t" ] || awk -v a="$t" -v b="$ix_t" 'BEGIN { exit !(a < b) }'; }; then ix_t=$t; fi
done
if ! cut -c2- "$folder/FOLDER.BAG" | LC_ALL=C sort | cmp -s - "$work/expected"; then
  echo "the new index differs from the generated one" >&2
  exit 1
fi
read -r files bytes loop_t < <("$build"/bench/indexer_readloop "$folder" 5)

mib() { awk -v k="$1" 'BEGIN { printf "%.1f MiB", k / 1024 }'; }
echo "folder: $messages messages ($files files listed, $(mib $((bytes / 1024))) read by the loop)"
awk -v a="$ix_t" -v b="$loop_t" 'BEGIN {
  printf "(a) re-index (REINDEX = READ, Run): %.3f s; list + open, read 6144 bytes, close: %.3f s; ratio %.2f (aim: 1.50 or less)\n", a, b, a / b }'
echo "(b) peak memory of the re-index run: $(mib "$ix_rss") (aim: under 64 MiB)"
