#!/usr/bin/env bash
# Discovery of a store of FOLDERS folders (default 50,000: four accounts,
# their folders nested up to three deep, two messages each): TORVEX
# compiling a configuration that only names the base directory (a Checkout:
# the tree is shown, nothing is done) against discovery_floor, which reads
# each directory once and each settings file and FOLDER.INI in one read and
# prints a line a folder; against the same floor taking each file's
# exclusive lock first (--lock), as reading in the program's share mode
# must; and against a plain `find` of the same tree. All
# run as whole processes in turn (bench/common.sh: pair), the store in the
# page cache; each must find every folder. Prints the median ratios and
# their ranges. BUILD names the build directory (default: build).
set -euo pipefail
source "$(dirname "$0")/common.sh"
bench_setup torvex mkstore discovery_floor
folders=${FOLDERS:-50000}
"$build"/tools/mkstore generate "$work/store" --accounts 4 --folders $((folders / 4)) --messages 2 --seed 7 >/dev/null
printf 'BASE = "%s"\n' "$work/store" > "$work/discover.cfg"
folders=$(find "$work/store" -type d -iname '*.FLD' | wc -l)
sync

check_torvex() { [ "$(grep -c '^ *Folder: .* at ' "$1")" -eq "$folders" ]; }
check_floor() { [ "$(tail -1 "$1")" = "4 accounts, $folders folders" ]; }
check_find() { [ "$(wc -l <"$1")" -eq "$folders" ]; }
echo "folders: $folders"
cmd_a=("$torvex" "$work/discover.cfg")
cmd_b=("$build/bench/discovery_floor" "$work/store")
pair "torvex discovery / floor" : check_torvex : check_floor
cmd_b=("$build/bench/discovery_floor" --lock "$work/store")
pair "torvex discovery / floor taking the locks" : check_torvex : check_floor
cmd_b=(find "$work/store" -iname '*.FLD' -type d)
pair "torvex discovery / find" : check_torvex : check_find
echo "aim: torvex discovery / floor 1.50 or less"
