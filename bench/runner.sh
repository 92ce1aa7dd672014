#!/usr/bin/env bash
# The maintenance run on a large store: 20 folders of 5,000 messages (mkstore
# generate) and one folder of 100,000 (runner_bigfolder). Prints
#  (a) a Checkout run with three specifications (age, sender text, size) on
#      every folder against `cat` of every FOLDER.BAG, best of several runs;
#      once with specifications that select some messages (each of which
#      Checkout looks up on disk) and once with ones that select none;
#  (b) a Run deleting the older half of the messages (an AGE split) against
#      `rm` of the same files, listed from the index lines, each on a fresh
#      store;
#  (c) the peak memory (max RSS) of each run against the largest FOLDER.BAG.
# BUILD names the build directory (default: build).
set -euo pipefail
source "$(dirname "$0")/common.sh"
bench_setup torvex mkstore runner_bigfolder
store=$work/store
fresh() {  # the same store, byte for byte, every time
  rm -rf "$store"
  "$build"/tools/mkstore generate "$store" --accounts 1 --folders 20 --messages 5000 --seed 11 >/dev/null
  "$build"/bench/runner_bigfolder "$store" 100000 13
  sync
}

cat >"$work/bench.py" <<'EOF'
import datetime, os, resource, subprocess, sys, time

SEP = b"\xde"

def folders(root):
    """(directory, display-name path) of every folder, parents first."""
    out = []
    for acct in sorted(os.listdir(root)):
        if not acct.upper().endswith(".ACT"):
            continue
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

def account_name(acct_dir):
    return "Big" if os.path.basename(acct_dir) == "BIG.ACT" else "Home"

def config(root, specs, actions):
    lines = ['BASE = "%s"' % root, "LOGMODE = AUDIT"] + specs
    by_acct = {}
    for dir, names in folders(root):
        acct = os.path.relpath(dir, root).split(os.sep)[0]
        by_acct.setdefault(acct, []).append(names)
    for acct, paths in by_acct.items():
        lines.append('ACCOUNT = "%s"' % account_name(os.path.join(root, acct)))
        for names in paths:
            lines.append("FOLDER = " + " ".join('"%s"' % n for n in names))
            lines.append(actions)
    return "\n".join(lines) + "\n"

def half_days():
    # Dates run from 1998 to the end of 2026: mid-2012 splits them in two.
    return (datetime.date.today() - datetime.date(2012, 6, 15)).days

def older(line, days, now):
    f = line.split(SEP)
    d = datetime.datetime.strptime(f[2].decode() + " " + f[3].decode(), "%Y-%m-%d %H:%M:%S")
    if d.date() > now.date():
        return False
    return (now - d).total_seconds() // 3600 > days * 24

cmd = sys.argv[1]
if cmd == "configs":
    root, out = sys.argv[2], sys.argv[3]
    with open(os.path.join(out, "checkout.cfg"), "w", encoding="latin-1") as f:
        f.write(config(root, ["OLD = AGE > 10500D", 'SENDER = FROM_ADDR = "megadeals"', "BIG = SIZE > 200000"],
                       "DELETE = OLD SENDER BIG"))
    with open(os.path.join(out, "nomatch.cfg"), "w", encoding="latin-1") as f:
        f.write(config(root, ["OLD = AGE > 20000D", 'SENDER = FROM_ADDR = "nobody-at-all"', "BIG = SIZE > 2000000000"],
                       "DELETE = OLD SENDER BIG"))
    with open(os.path.join(out, "run.cfg"), "w", encoding="latin-1") as f:
        f.write(config(root, ["HALF = AGE > %dD" % half_days()], "DELETE = HALF"))
elif cmd == "stats":
    root = sys.argv[2]
    bags = [os.path.join(d, "FOLDER.BAG") for d, _ in folders(root)]
    msgs = sum(open(b, "rb").read().count(b"\n") for b in bags)
    print(len(bags), msgs, max(os.path.getsize(b) for b in bags))
elif cmd == "bags":
    sys.stdout.write("\0".join(os.path.join(d, "FOLDER.BAG") for d, _ in folders(sys.argv[2])))
elif cmd == "rmlist":
    root, days, now = sys.argv[2], half_days(), datetime.datetime.now()
    paths = []
    for d, _ in folders(root):
        for line in open(os.path.join(d, "FOLDER.BAG"), "rb"):
            if older(line, days, now):
                paths.append(os.path.join(d, line.split(SEP)[10].decode("latin-1")))
    sys.stdout.write("\0".join(paths))
elif cmd == "count":
    print(sum(1 for d, _ in folders(sys.argv[2]) for n in os.listdir(d) if n.upper().endswith(".MSG")))
elif cmd == "measure":
    # measure OUT CMD...: wall seconds, max RSS in KiB, exit code.
    with open(sys.argv[2], "wb") as out:
        t0 = time.perf_counter()
        rc = subprocess.call(sys.argv[3:], stdout=out, stderr=subprocess.STDOUT)
        t = time.perf_counter() - t0
    print("%.6f %d %d" % (t, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss, rc))
EOF
py() { python3 "$work/bench.py" "$@"; }

fresh
read -r nfolders nmsgs largest < <(py stats "$store")
py configs "$store" "$work"
py bags "$store" >"$work/bags"

best() {  # best of $1 runs: "seconds rss_kib"; fails on a nonzero exit
  local n=$1 best="" i t rss rc
  shift
  for ((i = 0; i <= n; i++)); do  # the first run warms the cache
    read -r t rss rc < <(py measure "$work/out" "$@")
    if [ "$rc" -ne 0 ]; then echo "failed ($rc): $*" >&2; tail -5 "$work/out" >&2; exit 1; fi
    if [ "$i" -gt 0 ] && { [ -z "$best" ] || awk -v a="$t" -v b="${best% *}" 'BEGIN { exit !(a < b) }'; }; then
      best="$t $rss"
    fi
  done
  echo "$best"
}

# (a) Checkout against cat.
r=$(best 5 "$torvex" "$work/checkout.cfg" Checkout)
read -r co_t co_rss <<<"$r"
selected=$(grep -c '^Deleting: ' "$work/out" || true)
r=$(best 5 "$torvex" "$work/nomatch.cfg" Checkout)
read -r none_t none_rss <<<"$r"
r=$(best 5 sh -c 'xargs -0 cat <"$1" >/dev/null' sh "$work/bags")
read -r cat_t _ <<<"$r"

# (b) Run against rm, each on a fresh store.
py rmlist "$store" >"$work/rmlist"
listed=$(tr -cd '\0' <"$work/rmlist" | wc -c)
run_t="" rm_t="" run_rss=0
for rep in 1 2; do
  fresh
  read -r t rss rc < <(py measure "$work/out" "$torvex" "$work/run.cfg" Run)
  if [ "$rc" -ne 0 ]; then echo "Run failed ($rc)" >&2; tail -5 "$work/out" >&2; exit 1; fi
  deleted=$((nmsgs - $(py count "$store")))
  [ -z "$run_t" ] || awk -v a="$t" -v b="$run_t" 'BEGIN { exit !(a < b) }' && run_t=$t
  [ "$rss" -gt "$run_rss" ] && run_rss=$rss
  fresh
  read -r t _ rc < <(py measure "$work/out" sh -c 'xargs -0 rm -f -- <"$1"' sh "$work/rmlist")
  [ "$rc" -eq 0 ] || { echo "rm failed" >&2; exit 1; }
  [ -z "$rm_t" ] || awk -v a="$t" -v b="$rm_t" 'BEGIN { exit !(a < b) }' && rm_t=$t
done

mib() { awk -v k="$1" 'BEGIN { printf "%.1f MiB", k / 1024 }'; }
limit_kib=$(awk -v b="$largest" 'BEGIN { printf "%d", (2.5 * b + 32 * 1048576) / 1024 }')
echo "store: $nfolders folders, $nmsgs messages; largest FOLDER.BAG $largest bytes ($(mib $((largest / 1024))))"
awk -v a="$co_t" -v n="$none_t" -v b="$cat_t" -v s="$selected" 'BEGIN {
  printf "(a) cat of every FOLDER.BAG: %.3f s\n", b
  printf "    checkout, 3 specifications selecting %d lines: %.3f s; ratio %.2f (aim: 2.00 or less)\n", s, a, a / b
  printf "    checkout, 3 specifications selecting none: %.3f s; ratio %.2f\n", n, n / b }'
awk -v a="$run_t" -v b="$rm_t" -v d="$deleted" -v l="$listed" 'BEGIN {
  printf "(b) run deleting %d messages (rm list: %d files): %.3f s; rm: %.3f s; ratio %.2f (aim: 1.50 or less)\n", d, l, a, b, a / b }'
echo "(c) peak memory: checkout $(mib "$co_rss") and $(mib "$none_rss"), run $(mib "$run_rss");" \
  "aim: 2.5 x largest index + 32 MiB = $(mib "$limit_kib")" \
  "(run: $(awk -v a="$run_rss" -v l="$limit_kib" 'BEGIN { printf "%.2f", a / l }') of it)"
