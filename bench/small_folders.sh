#!/usr/bin/env bash
# Re-indexing 1,000 small folders: a store of one account with 1,000
# folders of 10 messages each (mkstore generate, nested up to three deep), a
# Run whose configuration chooses every folder that is indexed (all but
# Sent Mail and Trash, which the indexing pass passes over) with a FOLDER
# statement and gives it REINDEX = READ, so that each FOLDER.BAG is
# replaced; against indexer_floor --tree over the account, which finds the
# same folders in one process (each folder's one readdir also yields its
# sub-folders, its FOLDER.INI read for its name), reads the old index for
# the marks, reads each message's header block, and renames a new index
# over FOLDER.BAG; and against the same floor flushing each new index and
# its folder (--sync), as an index that must outlive a stop needs. Both run
# as whole processes in turn on fresh copies of the store (bench/common.sh:
# pair), on a tmpfs and on the file system of TMPDIR; the median ratio and
# its range are printed for each. FOLDERS and FOLDER_MESSAGES change the
# store (default 1000 and 10). Takes about a minute.
set -euo pipefail
source "$(dirname "$0")/common.sh"
bench_setup torvex mkstore indexer_floor
bench_tmpfs

folders=${FOLDERS:-1000}
per=${FOLDER_MESSAGES:-10}
"$build"/tools/mkstore generate "$work/master" --accounts 1 --folders "$folders" --messages "$per" --seed 5 >/dev/null
acct=ACCT0001.ACT
# One FOLDER statement and one REINDEX per indexed folder (not Sent Mail
# nor Trash).
folder_statements "$work/master/$acct" "REINDEX = READ" '(^|/)(SENT|TRASH)\.FLD$' >"$work/folders.cfg"
indexed=$(grep -c '^REINDEX' "$work/folders.cfg")
# The marks are kept, so every new index holds the generated lines.
find "$work/master/$acct" -name FOLDER.BAG -exec cat {} + | LC_ALL=C sort >"$work/expected"

for where in tmpfs disk; do
  if [ "$where" = tmpfs ]; then
    [ -n "$shm" ] || continue
    base=$shm
    master=$shm/master
    cp -a "$work/master" "$master"
  else
    base=$work
    master=$work/master
  fi
  store=$base/store
  { printf 'BASE = "%s"\nACCOUNT = "Home"\n' "$store"; cat "$work/folders.cfg"; } >"$work/run.cfg"
  fresh() {
    rm -rf "$store"
    cp -a "$master" "$store"
    sync
  }
  check_torvex() {
    [ "$(grep -c "^$per   files indexed.$" "$1")" -eq "$indexed" ] &&
      [ -z "$(find "$store" -name 'FOLDER.[TO]BG' -print -quit)" ] &&
      find "$store/$acct" -name FOLDER.BAG -exec cat {} + | LC_ALL=C sort | cmp -s - "$work/expected"
  }
  check_floor() { [ "$(cut -d' ' -f1-2 "$1")" = "$indexed $((indexed * per))" ]; }
  cmd_a=("$torvex" "$work/run.cfg" Run)
  echo "$indexed of $folders folders of $per messages re-indexed ($where: $(bench_fs "$base")):"
  cmd_b=("$build/bench/indexer_floor" --tree "$store/$acct")
  pair "  small folders re-index / floor ($where)" fresh check_torvex fresh check_floor
  cmd_b=("$build/bench/indexer_floor" --sync --tree "$store/$acct")
  pair "  small folders re-index / floor flushing ($where)" fresh check_torvex fresh check_floor
  rm -rf "$store"
  [ "$where" = disk ] || rm -rf "$master"
done
