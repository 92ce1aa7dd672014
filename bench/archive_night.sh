#!/usr/bin/env bash
# The nightly archive run into a big archive: a folder whose TORVEX.ZIP
# already holds N messages (ARCHIVE_MEMBERS, default "1000 10000 50000
# 200000"), with their lines in the archive's TORVEX.BAG, and 100 new
# messages, the only lines of FOLDER.BAG, that a Run with ARCHIVE = NEW
# (NEW = SIZE > 0) archives. The archive is made once per N, untimed, by
# torvex itself archiving the N messages in one Run; the 100 are then put
# back (mkstore generates N + 100). Paired (bench/common.sh: pair), each
# run on a fresh copy of that store:
#   - torvex's Run against `zip -j -m TORVEX.ZIP` of the 100 files and a
#     sync of the archive and the folder, as the archive must be on disk
#     before the messages go (aim at 10,000 members and above: 1.50 or
#     less);
#   - against the night's whole work done with zip: TORVEX.BAG taken out
#     with unzip -p, the 100 lines added, zipped with the 100 files by one
#     zip -j -m, FOLDER.BAG emptied, and the same sync;
#   - against the least any night must do with zip: `zip -g -m` of the 100
#     files into the archive in place, and the same sync (no index lines);
#   - torvex's Run at N against its Run at the smallest N (aim: 2.00 or
#     less at 200,000), and that least night at N against it at the
#     smallest N, which shows what zip -g itself costs as the archive grows.
# PAIRS sets the pairs for every N; without it, 5 below 50,000 members and
# 3 from there on. On the file system of TMPDIR. With the default sizes it
# takes about 2.5 minutes, 40 s of it making the 200,000-member archive.
set -euo pipefail
source "$(dirname "$0")/common.sh"
bench_setup torvex mkstore

members=$(printf '%s\n' ${ARCHIVE_MEMBERS:-1000 10000 50000 200000} | sort -n | tr '\n' ' ')
smallest=${members%% *}
new=100
user_pairs=${PAIRS:-}
folder=ACCT0001.ACT/INBOX.FLD

# night_cfg FILE STORE: the night's configuration for the store at STORE.
night_cfg() {
  printf 'BASE = "%s"\nNEW = SIZE > 0\nACCOUNT = "Home"\nFOLDER = "Inbox"\nARCHIVE = NEW\n' "$2" >"$1"
}

# make_master N: $work/master.N, a store whose Inbox archive holds messages
# 1 to N with their lines, and whose folder holds only the next 100, each
# with its line; $work/new.N.bag holds those 100 lines.
make_master() {
  local n=$1 m=$work/master.$1 gen=$work/gen i
  rm -rf "$gen" "$m"
  "$build"/tools/mkstore generate "$gen" --accounts 1 --folders 1 --messages $((n + new)) --seed 11 >/dev/null
  # The lines of the last 100 files (by number) and the files go aside.
  LC_ALL=C awk -F'\336' -v n="$n" -v old="$work/old.bag" -v nb="$work/new.$n.bag" '
    { f = $(NF - 1); gsub(/[^0-9]/, "", f); print > (f + 0 > n ? nb : old) }' "$gen/$folder/FOLDER.BAG"
  mkdir "$work/aside"
  for ((i = n + 1; i <= n + new; i++)); do mv "$gen/$folder/$(printf 'M%07d.MSG' "$i")" "$work/aside/"; done
  mv "$work/old.bag" "$gen/$folder/FOLDER.BAG"
  night_cfg "$work/make.cfg" "$gen"
  echo 'LOGMODE = WARN' >>"$work/make.cfg"
  if ! "$torvex" "$work/make.cfg" Run >"$work/make.log" 2>&1; then
    tail -5 "$work/make.log" >&2
    exit 1
  fi
  mv "$work/aside"/* "$gen/$folder/"
  rmdir "$work/aside"
  cp "$work/new.$n.bag" "$gen/$folder/FOLDER.BAG"
  # A fresh directory: the folder's own kept the size of N entries.
  cp -a "$gen" "$m"
  rm -rf "$gen"
  [ "$(unzip -Z1 "$m/$folder/TORVEX.ZIP" | grep -c '\.MSG$')" -eq "$n" ]
  [ "$(find "$m/$folder" -name '*.MSG' | wc -l)" -eq "$new" ]
}

# The messages are archived, the archive holds them all, and for torvex
# the 100 lines end its TORVEX.BAG. (nm: pair has an n of its own.)
archived() {  # STORE N
  [ -z "$(find "$1/$folder" -name '*.MSG' -print -quit)" ] &&
    [ "$(unzip -Z1 "$1/$folder/TORVEX.ZIP" | grep -c '\.MSG$')" -eq $(($2 + new)) ]
}
check_torvex() {
  archived "$work/store" "$nm" &&
    unzip -p "$work/store/$folder/TORVEX.ZIP" TORVEX.BAG | tail -n "$new" | cmp -s - "$work/new.$nm.bag" &&
    [ ! -s "$work/store/$folder/FOLDER.BAG" ]
}
check_small() {
  archived "$work/small" "$smallest" &&
    unzip -p "$work/small/$folder/TORVEX.ZIP" TORVEX.BAG | tail -n "$new" | cmp -s - "$work/new.$smallest.bag"
}
check_zip() { archived "$work/store" "$nm"; }
check_zip_small() { archived "$work/small" "$smallest"; }
check_whole() {
  archived "$work/store" "$nm" &&
    [ "$(unzip -p "$work/store/$folder/TORVEX.ZIP" TORVEX.BAG | wc -l)" -eq $((nm + new)) ]
}
fresh() {
  rm -rf "$work/store"
  cp -a "$work/master.$nm" "$work/store"
  sync
}
fresh_small() {
  rm -rf "$work/small"
  cp -a "$work/master.$smallest" "$work/small"
  sync
}

night_cfg "$work/night.cfg" "$work/store"
night_cfg "$work/small.cfg" "$work/small"
echo "archive nights ($(bench_fs "$work")): $new new messages into an archive of N members"
for nm in $members; do
  bench_size=$nm
  if [ -z "$user_pairs" ]; then
    PAIRS=5
    [ "$nm" -lt 50000 ] || PAIRS=3
  fi
  make_master "$nm"
  mapfile -t names < <(cd "$work/master.$nm/$folder" && ls -- *.MSG)
  [ "$nm" != "$smallest" ] || names_small=("${names[@]}")
  d=$work/store/$folder
  echo "N = $nm:"
  cmd_a=("$torvex" "$work/night.cfg" Run)
  cmd_b=(sh -c 'cd "$1" && shift && zip -j -m TORVEX.ZIP "$@" && sync TORVEX.ZIP .' zip "$d" "${names[@]}")
  pair "  archive night: torvex / zip -j -m and sync" fresh check_torvex fresh check_zip
  cmd_b=(sh -c 'cd "$1" && shift && unzip -p TORVEX.ZIP TORVEX.BAG >TORVEX.BAG && cat FOLDER.BAG >>TORVEX.BAG &&
    : >FOLDER.BAG && zip -j -m TORVEX.ZIP "$@" TORVEX.BAG && sync TORVEX.ZIP FOLDER.BAG .' zip "$d" "${names[@]}")
  pair "  archive night: torvex / zip with TORVEX.BAG and sync" fresh check_torvex fresh check_whole
  cmd_b=(sh -c 'cd "$1" && shift && zip -q -g -j -m TORVEX.ZIP "$@" && sync TORVEX.ZIP .' zip "$d" "${names[@]}")
  pair "  archive night: torvex / zip -g and sync" fresh check_torvex fresh check_zip
  if [ "$nm" != "$smallest" ]; then
    cmd_b=("$torvex" "$work/small.cfg" Run)
    pair "  archive night: torvex at N / at $smallest members" fresh check_torvex fresh_small check_small
    cmd_a=(sh -c 'cd "$1" && shift && zip -q -g -j -m TORVEX.ZIP "$@" && sync TORVEX.ZIP .' zip "$d" "${names[@]}")
    cmd_b=(sh -c 'cd "$1" && shift && zip -q -g -j -m TORVEX.ZIP "$@" && sync TORVEX.ZIP .' zip "$work/small/$folder" "${names_small[@]}")
    pair "  zip -g and sync at N / at $smallest members" fresh check_zip fresh_small check_zip_small
    rm -rf "$work/master.$nm" "$work/new.$nm.bag"
  fi
  rm -rf "$work/store" "$work/small"
done
echo "aims: torvex / zip -j -m 1.50 or less from 10000 members; torvex at 200000 / at $smallest 2.00 or less"
