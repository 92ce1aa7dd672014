#!/usr/bin/env bash
# Re-indexing one folder of N messages (mkstore generate; N from SIZES,
# default 10,000, 50,000 and 200,000) with REINDEX = READ in Run mode,
# against indexer_floor: one readdir of the folder, each file opened
# relative to it, one read of up to 6,144 bytes, closed, and a new index
# written; the least any re-index must do; and against the same floor
# taking each file's shared lock first (--lock), as reading in a share mode
# must. Both run as whole processes in turn (bench/common.sh: pair), files
# in the page cache; each torvex run
# starts from the generated FOLDER.BAG. Prints per size the median ratio
# (aim: 1.50 or less) with its range, and the peak memory of the re-index
# (aim: under 64 MiB). The new index must equal the generated one but for
# the status digit. BUILD names the build directory (default: build).
set -euo pipefail
source "$(dirname "$0")/common.sh"
bench_setup torvex mkstore indexer_floor

for messages in $sizes; do
  bench_size=$messages
  store=$work/store
  rm -rf "$store"
  "$build"/tools/mkstore generate "$store" --accounts 1 --folders 1 --messages "$messages" --seed 7 >/dev/null
  folder=$(echo "$store"/*.ACT/INBOX.FLD)
  cp "$folder/FOLDER.BAG" "$work/generated.bag"
  cut -c2- "$work/generated.bag" | LC_ALL=C sort >"$work/expected"
  printf 'BASE = "%s"\nACCOUNT = "Home"\nFOLDER = "Inbox"\nREINDEX = READ\n' "$store" >"$work/run.cfg"
  sync

  fresh_index() { cp "$work/generated.bag" "$folder/FOLDER.BAG"; }
  check_index() {
    grep -q "^$messages   files indexed.$" "$1" &&
      cut -c2- "$folder/FOLDER.BAG" | LC_ALL=C sort | cmp -s - "$work/expected"
  }
  check_floor() { [ "$(cut -d' ' -f1 "$1")" = "$messages" ]; }
  cmd_a=("$torvex" "$work/run.cfg" Run)
  cmd_b=("$build/bench/indexer_floor" "$folder" "$work/floor.bag")
  echo "folder of $messages messages ($(bench_fs "$work")):"
  pair "  re-index / floor" fresh_index check_index : check_floor
  cmd_b=("$build/bench/indexer_floor" --lock "$folder" "$work/floor.bag")
  pair "  re-index / floor taking the share lock" fresh_index check_index : check_floor
done
echo "aims: re-index / floor 1.50 or less; peak memory under 64 MiB"
