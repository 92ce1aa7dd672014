#!/usr/bin/env bash
# Whether a change leaves what the program does as it was: builds REV (a
# commit; default HEAD) beside the working tree's build, runs both in
# Checkout, Run and Force on fresh copies of one generated store (2
# accounts, 10,000 messages) with DELETE, MOVE, COPY, ARCHIVE, REINDEX and
# THREADSUBJ, and compares the logs (less the header's time, the run's
# duration and addresses that DEBUG shows) and every file of the stores
# (archives by their members and TORVEX.BAG).
#   bash scripts/same_output.sh [REV]
# Prints "same" or the first difference per mode; exit 1 on a difference.
set -euo pipefail
cd "$(dirname "$0")/.."
rev=${1:-HEAD}
work=$(mktemp -d "${TMPDIR:-/tmp}/torvex-same.XXXXXX")
trap 'git worktree remove --force "$work/src" >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
git worktree add --detach "$work/src" "$rev" >/dev/null 2>&1
cmake -S "$work/src" -B "$work/old" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTORVEX_TESTS=OFF >/dev/null
cmake --build "$work/old" -j"$(nproc)" --target torvex >/dev/null
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target torvex mkstore >/dev/null
build/tools/mkstore generate "$work/master" --accounts 2 --folders 6 --messages 10000 --seed 9 >/dev/null
mkdir "$work/tmp"

# run BIN OUT: every mode on a fresh copy of the store.
run() {
  local bin=$1 out=$2 mode
  mkdir -p "$out"
  for mode in Checkout Run Force; do
    rm -rf "$work/store" "$work/tmp"/*
    cp -a "$work/master" "$work/store"
    cat >"$work/cfg" <<CFG
BASE = "$work/store"
LOGMODE = DEBUG
OLD = AGE > 3000D
ADS = FROM_ADDR = "offers"
BIG = SIZE > 4000
MID = AGE > 1500D
ACCOUNT = "Home"
FOLDER = "Inbox"
DELETE = ADS
MOVE = OLD = "Old Mail"
COPY = BIG "Home" "Family"
ARCHIVE = MID
FOLDER = "Old Mail"
REINDEX = READ
FOLDER = "Family"
THREADSUBJ = UNREAD
CFG
    { TMP=$work/tmp "$bin" "$work/cfg" "$mode" 2>&1 || echo "exit $?"; } |
      sed -E 's/^TORVEX: .*$/TORVEX: header/; s/; [0-9.]+ s\.$/; T s./; s/[0-9A-F]{12,16}H?/ADDR/g' >"$out/$mode.log"
    (cd "$work/store" && find . -type f ! -name TORVEX.ZIP -exec md5sum {} + | sort -k2
     find . -name TORVEX.ZIP | sort | while read -r f; do
       echo "$f $(unzip -Z1 "$f" | sort | md5sum) $(unzip -p "$f" TORVEX.BAG | md5sum)"
     done) >"$out/$mode.store"
  done
}
run "$work/old/torvex/torvex" "$work/a"
run "$PWD/build/torvex/torvex" "$work/b"
status=0
for mode in Checkout Run Force; do
  if cmp -s "$work/a/$mode.log" "$work/b/$mode.log" && cmp -s "$work/a/$mode.store" "$work/b/$mode.store"; then
    echo "$mode: same"
  else
    echo "$mode: differs"
    diff "$work/a/$mode.log" "$work/b/$mode.log" | head -5 || true
    diff "$work/a/$mode.store" "$work/b/$mode.store" | head -5 || true
    status=1
  fi
done
exit $status
