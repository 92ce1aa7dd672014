#!/usr/bin/env bash
# Archiving a folder of 10,000 messages: a TORVEX Run that archives all of
# them (reading and rewriting the index, writing the zip list, zip, and
# TORVEX.BAG into the archive) against a plain `zip -m -j` of the same files
# into a fresh archive, on a second copy of the store. Each side runs on
# fresh copies several times; the best times and their ratio are printed.
# Both write their output (torvex's log with zip's lines in it, zip's lines)
# to a file.
set -euo pipefail
source "$(dirname "$0")/common.sh"
bench_setup torvex mkstore

messages=10000
runs=5
# One account (Home, ACCT0001.ACT) with one folder (Inbox, INBOX.FLD).
"$build"/tools/mkstore generate "$work/master" --accounts 1 --folders 1 --messages "$messages" --seed 11 >/dev/null
folder=ACCT0001.ACT/INBOX.FLD
cat > "$work/archive.cfg" <<EOF
BASE = "$work/store"
ALL = SIZE > 0
ACCOUNT = "Home"
FOLDER = "Inbox"
ARCHIVE = ALL
EOF

fresh() {  # a new copy of the store at $work/store
  rm -rf "$work/store"
  cp -a "$work/master" "$work/store"
}

now() { date +%s%N; }

best_torvex=0
best_zip=0
for i in $(seq "$runs"); do
  fresh
  t0=$(now)
  "$torvex" "$work/archive.cfg" Run >"$work/torvex.log" 2>&1
  t1=$(now)
  left=$(find "$work/store/$folder" -name '*.MSG' | wc -l)
  archived=$(unzip -Z1 "$work/store/$folder/TORVEX.ZIP" | grep -c '\.MSG$' || true)
  if [ "$left" -ne 0 ] || [ "$archived" -ne "$messages" ]; then
    echo "torvex archived $archived messages and left $left; log:" >&2
    tail -20 "$work/torvex.log" >&2
    exit 1
  fi
  if [ "$best_torvex" -eq 0 ] || [ $((t1 - t0)) -lt "$best_torvex" ]; then best_torvex=$((t1 - t0)); fi

  fresh
  # The same files, named the way torvex names them in its list.
  (cd "$work/store" && find "$folder" -name '*.MSG' | sort > "$work/names.lst")
  t0=$(now)
  (cd "$work/store" && zip "$folder/TORVEX.ZIP" -m -j -@ < "$work/names.lst" >"$work/zip.log" 2>&1)
  t1=$(now)
  if [ "$best_zip" -eq 0 ] || [ $((t1 - t0)) -lt "$best_zip" ]; then best_zip=$((t1 - t0)); fi
done

echo "messages archived: $messages (best of $runs)"
echo "torvex Run: $((best_torvex / 1000000)) ms"
echo "zip -m -j:  $((best_zip / 1000000)) ms"
awk -v a="$best_torvex" -v b="$best_zip" 'BEGIN { printf "ratio torvex/zip: %.2f (aim: 1.20 or less)\n", a / b }'
