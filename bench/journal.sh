#!/usr/bin/env bash
# What the run journal costs. On fresh stores made the same way each time:
#  (a) a Run deleting the older half of 200,000 messages (20 folders of
#      5,000 and one of 100,000), against `rm` of the same files;
#  (b) a Run moving 10,000 messages from one folder to another, against `mv`
#      of the same files;
# each once with the journal's flushes (the program as shipped) and once
# without (torvex_faulty with TORVEX_FAULT=nosync: every flush to disk, the
# journal's and the index files', skipped).
# BUILD names the build directory (default: build).
set -euo pipefail
source "$(dirname "$0")/common.sh"
bench_setup torvex torvex_faulty mkstore runner_bigfolder
faulty=$(cd "$build" && pwd)/tests/torvex_faulty
store=$work/store

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.3f", b - a }'; }

big() {
  rm -rf "$store"
  "$build"/tools/mkstore generate "$store" --accounts 1 --folders 20 --messages 5000 --seed 11 >/dev/null
  "$build"/bench/runner_bigfolder "$store" 100000 13
  sync
}
two() {
  rm -rf "$store"
  "$build"/tools/mkstore generate "$store" --accounts 1 --folders 2 --messages 10000 --seed 5 >/dev/null
  sync
}

# The folders of the big store and the split in the middle of its dates.
days=$(( ( $(date +%s) - $(date -d 2012-06-15 +%s) ) / 86400 ))
deletecfg() {
  python3 - "$store" "$days" >"$work/delete.cfg" <<'PY'
import os, sys
root, days = sys.argv[1], sys.argv[2]
print('BASE = "%s"' % root)
print("HALF = AGE > %sD" % days)
for acct in sorted(os.listdir(root)):
    if not acct.upper().endswith(".ACT"): continue
    print('ACCOUNT = "%s"' % ("Big" if acct == "BIG.ACT" else "Home"))
    for d in sorted(os.listdir(os.path.join(root, acct))):
        if d.upper().endswith(".FLD"):
            name = open(os.path.join(root, acct, d, "FOLDER.INI"), "rb").read().split(b"\xde")[0].decode("latin-1")
            print('FOLDER = "%s"' % name)
            print("DELETE = HALF")
PY
}
# Field 10 of the index lines selected (the older half), as paths.
deletelist() {
  python3 - "$store" "$days" <<'PY'
import datetime, os, sys
root, days = sys.argv[1], int(sys.argv[2])
now = datetime.datetime.now()
for acct in sorted(os.listdir(root)):
    if not acct.upper().endswith(".ACT"): continue
    for d in sorted(os.listdir(os.path.join(root, acct))):
        p = os.path.join(root, acct, d)
        if not d.upper().endswith(".FLD"): continue
        for line in open(os.path.join(p, "FOLDER.BAG"), "rb"):
            f = line.split(b"\xde")
            t = datetime.datetime.strptime(f[2].decode() + " " + f[3].decode(), "%Y-%m-%d %H:%M:%S")
            if t.date() <= now.date() and (now - t).total_seconds() // 3600 > days * 24:
                sys.stdout.write(os.path.join(p, f[10].decode("latin-1")) + "\0")
PY
}

run() {  # run PROGRAM CONFIG [FAULT]: seconds
  local t
  t=$(now)
  TORVEX_FAULT=${3:-count} "$1" "$2" Run >"$work/out" 2>&1 || { echo "run failed" >&2; tail -5 "$work/out" >&2; exit 1; }
  elapsed "$t"
}

big
deletecfg
deletelist >"$work/rmlist"
n=$(tr -cd '\0' <"$work/rmlist" | wc -c)
del_j=$(run "$torvex" "$work/delete.cfg")
big
del_n=$(run "$faulty" "$work/delete.cfg" nosync)
big
t=$(now); xargs -0 rm -f -- <"$work/rmlist"; sync; del_rm=$(elapsed "$t")

two
printf 'BASE = "%s"\nALL = SIZE > 0\nACCOUNT = "Home"\nFOLDER = "Inbox"\nMOVE = ALL = "Sent Mail"\n' \
  "$store" >"$work/move.cfg"
moved=$(grep -c . "$store"/ACCT0001.ACT/INBOX.FLD/FOLDER.BAG)
mv_j=$(run "$torvex" "$work/move.cfg")
two
mv_n=$(run "$faulty" "$work/move.cfg" nosync)
two
t=$(now); (cd "$store"/ACCT0001.ACT/INBOX.FLD && find . -name 'M*.MSG' -print0 | xargs -0 mv -t ../SENT.FLD); sync
mv_mv=$(elapsed "$t")

awk -v n="$n" -v j="$del_j" -v s="$del_n" -v r="$del_rm" 'BEGIN {
  printf "(a) deleting %d of 200,000 messages: rm %.3f s; torvex %.3f s (ratio %.2f, aim 1.20 or less), without flushes %.3f s (ratio %.2f)\n", n, r, j, j / r, s, s / r }'
awk -v n="$moved" -v j="$mv_j" -v s="$mv_n" -v r="$mv_mv" 'BEGIN {
  printf "(b) moving %d messages: mv %.3f s; torvex %.3f s (ratio %.2f, aim 1.50 or less), without flushes %.3f s (ratio %.2f)\n", n, r, j, j / r, s, s / r }'
