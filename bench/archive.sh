#!/usr/bin/env bash
# Archiving a folder of 10,000 messages: a TORVEX Run that archives all of
# them (reading and rewriting the index, writing the zip list, zip, and
# TORVEX.BAG into the archive, flushing the archive and the folder before
# the messages go) against a plain `zip -m -j` of the same files into a
# fresh archive, followed by a flush of the archive and the folder (`sync`
# of the two); and the same Run as shipped against the Run without any flush
# (torvex_faulty with TORVEX_FAULT=nosync), which is what the flushes cost.
# All run as whole processes in turn, each on a fresh copy of the store
# (bench/common.sh: pair); the median ratio and its range are printed. Each
# writes its output (torvex's log with zip's lines in it, zip's lines) to a
# file.
set -euo pipefail
source "$(dirname "$0")/common.sh"
bench_setup torvex torvex_faulty mkstore
faulty=$(cd "$build" && pwd)/tests/torvex_faulty

messages=10000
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
  sync
}
check_torvex() {
  local left archived
  left=$(find "$work/store/$folder" -name '*.MSG' | wc -l)
  archived=$(unzip -Z1 "$work/store/$folder/TORVEX.ZIP" | grep -c '\.MSG$' || true)
  [ "$left" -eq 0 ] && [ "$archived" -eq "$messages" ]
}
check_zip() { [ "$(find "$work/store/$folder" -name '*.MSG' | wc -l)" -eq 0 ]; }

# The same files, named the way torvex names them in its list.
mapfile -t names < <(cd "$work/master" && find "$folder" -name '*.MSG' | sort)
cmd_a=("$torvex" "$work/archive.cfg" Run)
cmd_b=(sh -c 'zip "$@" && sync "$1" "${1%/*}"' zip "$work/store/$folder/TORVEX.ZIP" -m -j "${names[@]/#/$work/store/}")
echo "messages archived: $messages ($(bench_fs "$work"))"
pair "torvex Run / zip -m -j and sync" fresh check_torvex fresh check_zip
echo "aim: 1.20 or less"
cmd_b=(env TORVEX_FAULT=nosync "$faulty" "$work/archive.cfg" Run)
pair "torvex Run / the same without flushes" fresh check_torvex fresh check_torvex
