#!/usr/bin/env bash
# What the run journal costs, each torvex run paired with its peer as whole
# processes in turn (bench/common.sh: pair), every run on a fresh store made
# the same way:
#  (a) a Run deleting the older half of N messages (20 folders of N/40 and
#      one of N/2; N from JOURNAL_SIZE, default 20,000: a disk deletes a few
#      hundred files a second), against `rm` of the same files and `sync`;
#  (b) a Run moving 10,000 messages from one folder into another that holds
#      10,000, against `mv` of the same files and `sync`;
# each once with the journal's flushes (the program as shipped) and once
# without (torvex_faulty with TORVEX_FAULT=nosync: every flush to disk, the
# journal's and the index files', skipped). On the work directory's file
# system (JOURNAL_DIR names another). BUILD names the build directory
# (default: build).
set -euo pipefail
source "$(dirname "$0")/common.sh"
bench_setup torvex torvex_faulty mkstore runner_bigfolder
faulty=$(cd "$build" && pwd)/tests/torvex_faulty
size=${JOURNAL_SIZE:-20000}
root=$work
if [ -n "${JOURNAL_DIR:-}" ]; then
  bench_scratch "$JOURNAL_DIR"
  root=$scratch_dir
fi
store=$root/store
master=$root/master

# The master stores are made once; each run gets a copy.
big() {
  rm -rf "$master"
  "$build"/tools/mkstore generate "$master" --accounts 1 --folders 20 --messages $((size / 40)) --seed 11 >/dev/null
  "$build"/bench/runner_bigfolder "$master" $((size / 2)) 13
}
two() {
  rm -rf "$master"
  "$build"/tools/mkstore generate "$master" --accounts 1 --folders 2 --messages 10000 --seed 5 >/dev/null
}
fresh() { rm -rf "$store"; cp -a "$master" "$store"; sync; }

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

# both LABEL PEER CONFIG CHECK_TORVEX CHECK_PEER: the Run of CONFIG paired
# with cmd_b, once as shipped and once without flushes.
both() {
  cmd_a=(env TORVEX_FAULT=count "$faulty" "$3" Run)
  pair "$1, journal flushed / $2" fresh "$4" fresh "$5"
  cmd_a=(env TORVEX_FAULT=nosync "$faulty" "$3" Run)
  pair "$1, no flushes / $2" fresh "$4" fresh "$5"
}

big
fresh
deletecfg
deletelist >"$work/rmlist"
# Not "n": pair's own variable hides it from the checks.
selected=$(tr -cd '\0' <"$work/rmlist" | wc -c)
deleted() { [ "$(grep -c '^Deleting: ' "$1")" -eq "$selected" ]; }
removed() { [ "$(find "$store" -name '*.MSG' | wc -l)" -eq $((size - selected)) ]; }
echo "(a) deleting $selected of $size messages ($(bench_fs "$root")):"
cmd_b=(sh -c 'xargs -0 rm -f -- <"$1" && sync' rm "$work/rmlist")
both "  delete" rm "$work/delete.cfg" deleted removed

two
printf 'BASE = "%s"\nALL = SIZE > 0\nACCOUNT = "Home"\nFOLDER = "Inbox"\nMOVE = ALL = "Sent Mail"\n' \
  "$store" >"$work/move.cfg"
moved=$(grep -c . "$master"/ACCT0001.ACT/INBOX.FLD/FOLDER.BAG)
in_sent=$(find "$master"/ACCT0001.ACT/SENT.FLD -name 'M*.MSG' | wc -l)
moved_all() { [ "$(grep -c '^Moving: ' "$1")" -eq "$moved" ]; }
landed() { [ "$(find "$store"/ACCT0001.ACT/SENT.FLD -name 'M*.MSG' | wc -l)" -eq $((in_sent + moved)) ]; }
echo "(b) moving $moved messages into a folder of $in_sent ($(bench_fs "$root")):"
cmd_b=(sh -c 'cd "$1"/ACCT0001.ACT/INBOX.FLD && find . -name "M*.MSG" -print0 | xargs -0 mv -t ../SENT.FLD && sync' mv "$store")
both "  move" mv "$work/move.cfg" moved_all landed
rm -rf "$store" "$master"
