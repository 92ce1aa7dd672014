# Sourced by the benchmarks.
#
# bench_setup TARGET...: builds the targets named and bench_timed into $BUILD
# (default: build) and makes a scratch directory $work, removed on exit, with
# a TMP of its own so that the zip list stays out of the stores. SIZES (the
# store sizes in messages, default "10000 50000 200000") is read here.
bench_setup() {
  cd "$(dirname "$0")/.."
  build=${BUILD:-build}
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" -j2 --target bench_timed "$@" >/dev/null
  torvex=$(cd "$build" && pwd)/torvex/torvex
  timed=$(cd "$build" && pwd)/bench/bench_timed
  sizes=${SIZES:-10000 50000 200000}
  work=$(mktemp -d "${TMPDIR:-/tmp}/torvex-bench.XXXXXX")
  shm=""
  scratch=()
  trap bench_cleanup EXIT
  mkdir "$work/tmp"
  export TMP="$work/tmp"
}

bench_cleanup() {
  rm -rf "$work" ${scratch[@]+"${scratch[@]}"}
  if [ -n "$shm" ]; then
    if [ -n "${shm_mounted:-}" ]; then umount "$shm" && rmdir "$shm"; else rm -rf "$shm"; fi
  fi
}

# bench_tmpfs: sets $shm to an empty scratch directory on a tmpfs (in
# /dev/shm when that is one, else a tmpfs mounted when root), or leaves it
# empty and says why. Removed on exit.
bench_tmpfs() {
  if [ "$(stat -f -c %T /dev/shm 2>/dev/null)" = tmpfs ] && [ -w /dev/shm ]; then
    shm=$(mktemp -d /dev/shm/torvex-bench.XXXXXX)
  elif [ "$(id -u)" -eq 0 ] && mkdir "$work.tmpfs" && mount -t tmpfs -o size=8g tmpfs "$work.tmpfs"; then
    shm=$work.tmpfs
    shm_mounted=1
  else
    echo "note: no tmpfs (no /dev/shm tmpfs, not root): the tmpfs runs are skipped"
  fi
}

# bench_scratch PARENT: sets scratch_dir to a new scratch directory in PARENT, removed on
# exit.
bench_scratch() {
  scratch_dir=$(mktemp -d "$1/torvex-bench.XXXXXX")
  scratch+=("$scratch_dir")
}

# bench_fs DIR: the file system type of DIR.
bench_fs() { stat -f -c %T "$1"; }

# pair LABEL PREP_A CHECK_A PREP_B CHECK_B
# Times the command in the array cmd_a (torvex) against the one in cmd_b (its
# floor or peer) as whole processes, alternating A B A B: one untimed warm-up
# of each, then PAIRS pairs (default 5). PREP_x runs before every run of x,
# untimed: a fresh copy of the store where the run changes it. CHECK_x runs
# after it with the run's output file and must succeed. ":" does nothing.
# Prints the median times, the median ratio A/B with its min and max over
# the pairs, and A's peak memory; appends the same, tab-separated, to
# $BENCH_RESULTS when set (with $bench_size).
pair() {
  local label=$1 prep_a=$2 check_a=$3 prep_b=$4 check_b=$5 n=${PAIRS:-5} i ta tb rss_a=0 times=""
  for ((i = 0; i <= n; i++)); do
    pair_one "$prep_a" "$check_a" "$work/out.a" "${cmd_a[@]}"
    ta=$pair_t
    [ "$pair_rss" -gt "$rss_a" ] && rss_a=$pair_rss
    pair_one "$prep_b" "$check_b" "$work/out.b" "${cmd_b[@]}"
    tb=$pair_t
    [ "$i" -gt 0 ] && times+="$ta $tb"$'\n'
  done
  printf '%s' "$times" | awk -v label="$label" -v rss="$rss_a" -v size="${bench_size:-}" -v res="${BENCH_RESULTS:-}" '
    function median(v, k,   m, i, j, t) {  # of v[1..k], sorted in place
      for (i = 2; i <= k; i++) for (j = i; j > 1 && v[j - 1] > v[j]; j--) { t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
      return k % 2 ? v[(k + 1) / 2] : (v[k / 2] + v[k / 2 + 1]) / 2
    }
    { ++n; a[n] = $1; b[n] = $2; r[n] = $1 / $2 }
    END {
      ma = median(a, n); mb = median(b, n); mr = median(r, n)
      printf "%s: %.3f s against %.3f s (medians of %d pairs); ratio %.2f [%.2f-%.2f]; peak %.1f MiB\n",
        label, ma, mb, n, mr, r[1], r[n], rss / 1024
      if (res != "") printf "%s\t%s\t%.2f\t%.2f\t%.2f\t%.3f\t%.3f\t%.1f\n", label, size, mr, r[1], r[n], ma, mb, rss / 1024 >>res
    }'
}

# pair_one PREP CHECK OUT CMD...: one run; sets pair_t and pair_rss.
pair_one() {
  local prep=$1 check=$2 out=$3 rc
  shift 3
  "$prep"
  read -r pair_t pair_rss rc < <("$timed" "$out" "$@")
  if [ "$rc" -ne 0 ]; then
    echo "failed ($rc): $*" >&2
    tail -5 "$out" >&2
    exit 1
  fi
  if ! "$check" "$out"; then
    echo "wrong result: $*" >&2
    exit 1
  fi
}

# folder_statements ACCOUNT_DIR STATEMENT [SKIP]: for every folder below
# ACCOUNT_DIR, sorted, one FOLDER statement of its path of display names
# (each FOLDER.INI's text before 0xDE) followed by STATEMENT; folders whose
# directory name matches the awk pattern SKIP are left out.
folder_statements() {
  (cd "$1" && find . -name FOLDER.INI -printf '%P\n' | LC_ALL=C sort |
    LC_ALL=C xargs awk -F'\336' -v statement="$2" -v skip="${3:-}" '
      FNR == 1 { f = FILENAME; sub(/\/?FOLDER\.INI$/, "", f); name[f] = $1; dirs[++n] = f }
      END {
        for (i = 1; i <= n; i++) {
          d = dirs[i]
          if (skip != "" && d ~ skip) continue
          k = split(d, p, "/"); path = ""; s = ""
          for (j = 1; j <= k; j++) { path = path (j > 1 ? "/" : "") p[j]; s = s " \"" name[path] "\"" }
          print "FOLDER =" s
          print statement
        }
      }')
}
