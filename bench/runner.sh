#!/usr/bin/env bash
# The maintenance run on large stores of N messages (N from SIZES, default
# 10,000, 50,000 and 200,000): 20 folders of N/40 messages (mkstore
# generate) and one of N/2 (runner_bigfolder), as 200,000 messages in 21
# folders. Each torvex run is paired with its floor or peer, run as whole
# processes in turn (bench/common.sh: pair). Prints per size
#  (a) Checkout with three selections (age, sender text, size) on every
#      folder against store_floor checkout (each FOLDER.BAG in one read, the
#      same conditions, each selected message opened relative to its folder,
#      flock, closed, one write per log line), once selecting some messages
#      and once none, and each also against the floor that first reads each
#      folder's directory for sub-folders as discovery must (--list); and
#      against the same selection in awk (select.awk);
#  (b) a Run deleting the older half of the messages (an AGE split) against
#      store_floor delete (the same selection, the same open, flock and
#      close of each message to see that it is not in use, unlinkat, the kept lines
#      written to a new index and renamed over FOLDER.BAG, no fsync), each
#      on a fresh copy of the store, on the work directory's file system
#      or DELETE_DISK_DIR's (sizes limited by DISK_DELETE_SIZES) and on a
#      tmpfs;
#  (c) the peak memory of torvex, against 2.5 x the largest FOLDER.BAG + 32 MiB.
# The age limits are chosen so that no message lies near them, and every run
# must select, delete and keep exactly what the selection computed here
# says. BUILD names the build directory (default: build).
set -euo pipefail
source "$(dirname "$0")/common.sh"
bench_setup torvex mkstore runner_bigfolder store_floor
select_awk=$PWD/bench/select.awk
# Deleting on a disk is slow (one run of 100,000 deletions may take minutes):
# DISK_DELETE_SIZES limits the sizes run there (default: all).
disk_sizes=${DISK_DELETE_SIZES:-$sizes}
# DELETE_DISK_DIR: where the disk's delete runs go (default: the work
# directory), for a work directory on a tmpfs.
disk_root=$work
if [ -n "${DELETE_DISK_DIR:-}" ]; then
  bench_scratch "$DELETE_DISK_DIR"
  disk_root=$scratch_dir
fi
# No second tmpfs run when the disk's is one.
[ "$(bench_fs "$disk_root")" = tmpfs ] || bench_tmpfs

cat >"$work/bench.py" <<'PY'
import bisect, datetime, hashlib, os, sys

SEP = b"\xde"

def folders(root):
    """(directory, display-name path) of every folder, parents first."""
    out = []
    for acct in sorted(os.listdir(root)):
        if acct.upper().endswith(".ACT"):
            walk(os.path.join(root, acct), [], out)
    return out

def walk(dir, names, out):
    for d in sorted(os.listdir(dir)):
        p = os.path.join(dir, d)
        if d.upper().endswith(".FLD") and os.path.isdir(p):
            with open(os.path.join(p, "FOLDER.INI"), "rb") as f:
                name = f.read().split(SEP)[0].decode("latin-1")
            out.append((p, names + [name]))
            walk(p, names + [name], out)

def config(master, base, specs, actions):
    lines = ['BASE = "%s"' % base, "LOGMODE = AUDIT"] + specs
    by_acct = {}
    for dir, names in folders(master):
        by_acct.setdefault(os.path.relpath(dir, master).split(os.sep)[0], []).append(names)
    for acct, paths in by_acct.items():
        lines.append('ACCOUNT = "%s"' % ("Big" if acct == "BIG.ACT" else "Home"))
        for names in paths:
            lines.append("FOLDER = " + " ".join('"%s"' % n for n in names))
            lines.append(actions)
    return "\n".join(lines) + "\n"

def lines_of(master):
    for d, _ in folders(master):
        with open(os.path.join(d, "FOLDER.BAG"), "rb") as f:
            yield d, f.read().splitlines(keepends=True)

def stamp(f):
    return (f[2] + b" " + f[3]).decode("latin-1")

def quiet_days(stamps, near, now):
    """Days D near `near` whose AGE > Dd limit (a message at least D*24+1
    hours old) has no message from a minute before it to two hours after:
    the clock moves on while the runs go, the selection must not."""
    for delta in range(0, 2000):
        for days in (near + delta, near - delta):
            cut = now - datetime.timedelta(hours=days * 24 + 1)
            lo = (cut - datetime.timedelta(minutes=1)).strftime("%Y-%m-%d %H:%M:%S")
            hi = (cut + datetime.timedelta(hours=2)).strftime("%Y-%m-%d %H:%M:%S")
            if bisect.bisect_right(stamps, hi) == bisect.bisect_right(stamps, lo):
                return days, cut.strftime("%Y-%m-%d %H:%M:%S")
    sys.exit("no quiet age limit")

def size_of(v):
    n = 0
    i = 0
    while i < len(v) and 48 <= v[i] <= 57:
        n = n * 10 + v[i] - 48
        i += 1
    unit = v[i:i + 1].lower()
    return n * 1024 if unit == b"k" else n * 1048576 if unit == b"m" else n

cmd = sys.argv[1]
if cmd == "analyse":
    master, out = sys.argv[2], sys.argv[3]
    now = datetime.datetime.now()
    today = now.date()
    stamps = sorted(stamp(l.split(SEP)) for _, ls in lines_of(master) for l in ls)
    # about the oldest 5 %, and the older half of the dates (1998 to 2026)
    old_days, old_cut = quiet_days(stamps, (today - datetime.date(1999, 6, 15)).days, now)
    half_days, half_cut = quiet_days(stamps, (today - datetime.date(2012, 6, 15)).days, now)
    co = deleted = 0
    kept = hashlib.md5()
    for d, ls in lines_of(master):
        for l in ls:
            f = l.split(SEP)
            s = stamp(f)
            if s <= old_cut or b"MEGADEALS" in f[7].upper() or size_of(f[9]) > 200000:
                co += 1
            if s <= half_cut:
                deleted += 1
            else:
                kept.update(l)
    bags = [os.path.join(d, "FOLDER.BAG") for d, _ in folders(master)]
    with open(os.path.join(out, "folders.lst"), "w") as f:
        f.write("".join(os.path.relpath(d, master) + "\n" for d, _ in folders(master)))
    with open(os.path.join(out, "params.sh"), "w") as f:
        f.write("nfolders=%d nmsgs=%d largest=%d\n" % (len(bags), len(stamps), max(os.path.getsize(b) for b in bags)))
        f.write("old_days=%d old_cut='%s' co_expected=%d\n" % (old_days, old_cut, co))
        f.write("half_days=%d del_expected=%d del_digest=%s\n" % (half_days, deleted, kept.hexdigest()))
elif cmd == "config":
    master, base, kind, days = sys.argv[2:6]
    specs = {
        "checkout": (["OLD = AGE > %sD" % days, 'SENDER = FROM_ADDR = "megadeals"', "BIG = SIZE > 200000"],
                     "DELETE = OLD SENDER BIG"),
        "nomatch": (["OLD = AGE > 20000D", 'SENDER = FROM_ADDR = "nobody-at-all"', "BIG = SIZE > 2000000000"],
                    "DELETE = OLD SENDER BIG"),
        "run": (["HALF = AGE > %sD" % days], "DELETE = HALF"),
    }[kind]
    sys.stdout.write(config(master, base, *specs))
PY
py() { python3 "$work/bench.py" "$@"; }

deletions() { grep -c '^Deleting: ' "$1" || true; }
mib() { awk -v k="$1" 'BEGIN { printf "%.1f MiB", k / 1024 }'; }

for messages in $sizes; do
  bench_size=$messages
  master=$work/master
  rm -rf "$master" "$work/store"
  "$build"/tools/mkstore generate "$master" --accounts 1 --folders 20 --messages $((messages / 40)) --seed 11 >/dev/null
  "$build"/bench/runner_bigfolder "$master" $((messages / 2)) 13
  py analyse "$master" "$work"
  source "$work/params.sh"
  mapfile -t rel <"$work/folders.lst"
  dirs=() bags=()
  for r in "${rel[@]}"; do dirs+=("$master/$r"); bags+=("$master/$r/FOLDER.BAG"); done
  py config "$master" "$master" checkout "$old_days" >"$work/checkout.cfg"
  py config "$master" "$master" nomatch 0 >"$work/nomatch.cfg"
  sync
  echo "store: $nfolders folders, $nmsgs messages; largest FOLDER.BAG $largest bytes ($(bench_fs "$work"))"

  # (a) Checkout: the store stays as it is.
  check_co() { [ "$(deletions "$1")" -eq "$co_expected" ]; }
  check_none() { [ "$(deletions "$1")" -eq 0 ]; }
  cmd_a=("$torvex" "$work/checkout.cfg" Checkout)
  cmd_b=("$build/bench/store_floor" checkout --age-over-days "$old_days" --from-has megadeals --size-over 200000 "${dirs[@]}")
  echo "  checkout selects $co_expected messages"
  pair "  checkout selecting / floor" : check_co : check_co
  cmd_b=("${cmd_b[@]:0:8}" --list "${dirs[@]}")
  pair "  checkout selecting / floor listing folders" : check_co : check_co
  cmd_b=(env LC_ALL=C awk -v "cut=$old_cut" -v from=MEGADEALS -v size=200000 -f "$select_awk" "${bags[@]}")
  pair "  checkout selecting / awk" : check_co : check_co
  cmd_a=("$torvex" "$work/nomatch.cfg" Checkout)
  cmd_b=("$build/bench/store_floor" checkout --age-over-days 20000 --from-has nobody-at-all --size-over 2000000000 "${dirs[@]}")
  pair "  checkout selecting none / floor" : check_none : check_none
  cmd_b=("${cmd_b[@]:0:8}" --list "${dirs[@]}")
  pair "  checkout selecting none / floor listing folders" : check_none : check_none

  # (b) Deleting, each run on a fresh copy.
  echo "  run deletes $del_expected messages"
  for root in "$disk_root" ${shm:+"$shm"}; do
    store=$root/store
    if [ "$root" = "$disk_root" ] && ! [[ " $disk_sizes " == *" $messages "* ]]; then
      echo "  run deleting ($(bench_fs "$root")): left out at this size (DISK_DELETE_SIZES)"
      continue
    fi
    [ "$root" = "$work" ] || { rm -rf "$root/master"; cp -a "$master" "$root/master"; }
    src=$root/master
    [ "$root" = "$work" ] && src=$master
    py config "$master" "$store" run "$half_days" >"$work/run.cfg"
    sdirs=()
    for r in "${rel[@]}"; do sdirs+=("$store/$r"); done
    fresh() { rm -rf "$store"; cp -a "$src" "$store"; sync; }
    check_del() {
      [ "$(deletions "$1")" -eq "$del_expected" ] &&
        [ "$(find "$store" -name '*.MSG' | wc -l)" -eq $((nmsgs - del_expected)) ] &&
        [ "$(for d in "${sdirs[@]}"; do cat "$d/FOLDER.BAG"; done | md5sum | cut -d' ' -f1)" = "$del_digest" ]
    }
    cmd_a=("$torvex" "$work/run.cfg" Run)
    cmd_b=("$build/bench/store_floor" delete --age-over-days "$half_days" "${sdirs[@]}")
    pair "  run deleting ($(bench_fs "$root")) / floor" fresh check_del fresh check_del
    rm -rf "$store"
    [ "$root" = "$work" ] || rm -rf "$root/master"
  done
  echo "  memory aim: torvex peak under 2.5 x largest index + 32 MiB = $(mib $(((largest * 5 / 2 + 32 * 1048576) / 1024)))"
done
