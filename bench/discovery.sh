#!/usr/bin/env bash
# Discovery of a store with 2,000 folders: TORVEX compiling a configuration
# that only names the base directory, against a plain `find` of the same
# tree. Both run as whole processes in turn (bench/common.sh: pair); prints
# the median ratio and its range.
set -euo pipefail
source "$(dirname "$0")/common.sh"
bench_setup torvex mkstore
"$build"/tools/mkstore generate "$work/store" --accounts 4 --folders 500 --messages 2 --seed 7 >/dev/null
printf 'BASE = "%s"\n' "$work/store" > "$work/discover.cfg"
folders=$(find "$work/store" -type d -iname '*.FLD' | wc -l)

cmd_a=("$torvex" "$work/discover.cfg")
cmd_b=(find "$work/store" -iname '*.FLD' -type d)
echo "folders: $folders"
pair "torvex discovery / find" : : : :
echo "aim: 3.00 or less"
