#!/usr/bin/env bash
# Verify mode on a store of 200,000 messages (mkstore generate: 20 folders
# of 10,000; FOLDERS and FOLDER_MESSAGES change it), paired with a
# Checkout that selects nothing in every folder (each FOLDER.BAG read and
# every line matched, nothing listed): Verify reads every folder's index
# and listing as well (aim: 1.30 or less). Then the cost of the archives:
# the same Verify with the first folder's messages archived by a Run (its
# archive tested member by member) against Verify of the store without
# them, given per megabyte of archive. Paired (bench/common.sh: pair) on
# the file system of TMPDIR.
set -euo pipefail
source "$(dirname "$0")/common.sh"
bench_setup torvex mkstore

folders=${FOLDERS:-20}
per=${FOLDER_MESSAGES:-10000}
"$build"/tools/mkstore generate "$work/master" --accounts 1 --folders "$folders" --messages "$per" --seed 7 >/dev/null
acct=ACCT0001.ACT
# Every folder by its display names, each with an action that selects none.
folder_statements "$work/master/$acct" "DELETE = NONE" >"$work/folders.cfg"
store=$work/store
{ printf 'BASE = "%s"\nNONE = SIZE > 2000000000\nACCOUNT = "Home"\n' "$store"; cat "$work/folders.cfg"; } >"$work/checkout.cfg"
printf 'BASE = "%s"\n' "$store" >"$work/verify.cfg"
fresh() { [ -d "$store" ] || cp -a "$work/master" "$store"; }
check_checkout() { grep -q '^Summary (Check Out, nothing changed): 0 to delete' "$1"; }
check_verify() { grep -q '^Verify: .* 0 problems\.$' "$1"; }
echo "verify ($(bench_fs "$work")): $((folders * per)) messages in $folders folders"
bench_size=$((folders * per))
cmd_a=("$torvex" "$work/verify.cfg" Verify)
cmd_b=("$torvex" "$work/checkout.cfg" Checkout)
pair "  verify / checkout selecting nothing" fresh check_verify fresh check_checkout

# The first folder's messages archived: a second store, and its archive's size.
first=$(cd "$work/master/$acct" && find . -name FOLDER.INI -printf '%h\n' | LC_ALL=C sort | head -1)
name=$(cut -d$'\336' -f1 "$work/master/$acct/$first/FOLDER.INI" | head -1)
cp -a "$work/master" "$work/archived"
printf 'BASE = "%s"\nALL = SIZE > 0\nACCOUNT = "Home"\nFOLDER = "%s"\nARCHIVE = ALL\nLOGMODE = WARN\n' \
  "$work/archived" "$name" >"$work/archive.cfg"
"$torvex" "$work/archive.cfg" Run >"$work/archive.log" 2>&1 || { tail -5 "$work/archive.log"; exit 1; }
zip=$work/archived/$acct/$first/TORVEX.ZIP
mb=$(awk -v b="$(stat -c %s "$zip")" 'BEGIN { printf "%.1f", b / 1048576 }')
printf 'BASE = "%s"\n' "$work/archived" >"$work/verify-archived.cfg"
cmd_a=("$torvex" "$work/verify-archived.cfg" Verify)
cmd_b=("$torvex" "$work/verify.cfg" Verify)
echo "  the archive of $first: $mb MiB"
pair "  verify with the archive / without" true check_verify fresh check_verify
echo "aim: verify / checkout selecting nothing 1.30 or less"
