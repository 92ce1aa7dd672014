#!/usr/bin/env bash
# What a user gets: installs a build into a scratch DESTDIR under /usr and
# checks every file and where it lands, runs the installed torvex on a copy
# of the installed sample, tries the crontab line and verifies the systemd
# units of the examples; then builds the Debian package from the same build
# and checks its files and control fields.
#
#   bash scripts/install_test.sh [build_dir]     (default: build)
#
# KEEPTMP=1 keeps the scratch directory (printed) for a look afterwards.
# The man pages are expected once man/CMakeLists.txt exists in the source
# tree; swclose and its libX11 once the build has TORVEX_SWCLOSE on.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:-build}" && pwd)

tmp=$(mktemp -d "${TMPDIR:-/tmp}/torvex-install.XXXXXX")
if [ -n "${KEEPTMP:-}" ]; then
  trap 'echo "install test: scratch directory kept: $tmp"' EXIT
else
  trap 'rm -rf "$tmp"' EXIT
fi

fail=0
bad() {
  echo "install test: FAILED: $*"
  fail=1
}
# Prints a file indented, for a failure's details.
show() { sed 's/^/    /' "$1"; }

cache() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
version=$(cache CMAKE_PROJECT_VERSION)
swclose=0
[ "$(cache TORVEX_SWCLOSE)" = ON ] && [ "$(cache TORVEX_FUZZ)" != ON ] && swclose=1
man=0
[ -f man/CMakeLists.txt ] && man=1
[ $man = 1 ] || echo "install test: note: no man/CMakeLists.txt in the source tree, so no man pages expected"

# Every file installed, relative to the root; nothing else may be there.
doc=usr/share/doc/torvex
expected() {
  echo usr/bin/torvex
  [ $swclose = 0 ] || echo usr/bin/swclose
  if [ $man = 1 ]; then
    echo usr/share/man/man1/torvex.1
    echo usr/share/man/man1/swclose.1
    echo usr/share/man/man5/torvex.cfg.5
  fi
  echo $doc/README.md
  echo $doc/nightly.cfg
  echo $doc/examples/torvex-nightly.service
  echo $doc/examples/torvex-nightly.timer
  echo $doc/examples/crontab.example
  (cd sample/store && find . -type f) | sed "s|^\./|$doc/store/|"
}
expected | sort > "$tmp/expected"

# Compares a list of files with the expected one.
check_list() {
  local what=$1 list=$2
  if ! diff -u "$tmp/expected" "$list" > "$tmp/list.diff"; then
    bad "$what: files differ from the expected ones (- missing, + not expected)"
    grep -E '^[-+][^-+]' "$tmp/list.diff" | sed 's/^/    /'
  fi
}

# Compares installed documentation with its source, byte for byte.
check_docs() {
  local what=$1 root=$2 pair
  for pair in sample/README.md:README.md sample/nightly.cfg:nightly.cfg \
              examples/torvex-nightly.service:examples/torvex-nightly.service \
              examples/torvex-nightly.timer:examples/torvex-nightly.timer \
              examples/crontab.example:examples/crontab.example; do
    [ ! -f "$root/$doc/${pair#*:}" ] || cmp -s "${pair%%:*}" "$root/$doc/${pair#*:}" ||
      bad "$what: $doc/${pair#*:} differs from ${pair%%:*}"
  done
  [ ! -d "$root/$doc/store" ] || diff -r sample/store "$root/$doc/store" > "$tmp/store.diff" ||
    { bad "$what: the sample store differs from sample/store"; show "$tmp/store.diff"; }
}

echo "== install test: cmake --install $build, DESTDIR, prefix /usr"
root=$tmp/root
DESTDIR=$root cmake --install "$build" --prefix /usr > "$tmp/install.log"
(cd "$root" && find . -mindepth 1 ! -type d) | sed 's|^\./||' | sort > "$tmp/installed"
check_list "cmake --install" "$tmp/installed"
check_docs "cmake --install" "$root"

echo "== install test: the installed torvex on a copy of the installed sample (Checkout)"
run=$tmp/run
mkdir -p "$run/tmp"
cp -a "$root/$doc/store" "$run/store"
sed "s|@BASE@|$run/store|" "$root/$doc/nightly.cfg" > "$run/nightly.cfg"
grep -qF "BASE = \"$run/store\"" "$run/nightly.cfg" || bad "the installed nightly.cfg has no BASE = \"@BASE@\" line"
code=0
TMP=$run/tmp "$root/usr/bin/torvex" "$run/nightly.cfg" checkout > "$run/log" 2>&1 || code=$?
[ $code = 0 ] || { bad "torvex exit code $code, not 0"; show "$run/log"; }
diff -r "$root/$doc/store" "$run/store" > "$run/store.diff" ||
  { bad "a Checkout changed the store"; show "$run/store.diff"; }
# The run read the sample: what the configuration selects whatever the date.
for line in 'Run mode selected: Check Out' 'Deleting: HOME.ACT\INBOX.FLD\M0000001.MSG' \
            'Account: Work Mail at WORK.ACT'; do
  grep -qF "$line" "$run/log" || { bad "the log has no line '$line'"; show "$run/log"; }
done

if [ $swclose = 1 ]; then
  code=0
  "$root/usr/bin/swclose" > "$tmp/swclose.out" 2>&1 || code=$?
  [ $code = 3 ] && grep -qx 'Window List name string missing' "$tmp/swclose.out" ||
    { bad "the installed swclose without arguments: exit $code, not 3 with its usage line"; show "$tmp/swclose.out"; }
fi

echo "== install test: the crontab line of the installed example"
# The one line that is not a comment, on a copy of the store with the
# installed binary: a good run prints nothing (cron mails nothing) and
# appends its log; a failing one prints one line for the mail.
cronline=$(grep -vE '^[[:space:]]*(#|$)' "$root/$doc/examples/crontab.example" || true)
read -r -a fields <<< "$cronline"
schedule_ok=0
[ ${#fields[@]} -gt 5 ] && ! printf '%s\n' "${fields[@]:0:5}" | grep -qvE '^[0-9*/,-]+$' && schedule_ok=1
if [ "$(printf '%s\n' "$cronline" | wc -l)" != 1 ]; then
  bad "crontab.example has not exactly one active line"
elif [ $schedule_ok = 0 ] || [[ "$cronline" != *' /usr/bin/torvex /etc/torvex/nightly.cfg '* ]]; then
  bad "crontab.example: not five time fields, then /usr/bin/torvex /etc/torvex/nightly.cfg: $cronline"
else
  cron=$tmp/cron
  # The command after the five time fields, with the installed binary and
  # a TMP of its own.
  command=$(printf '%s\n' "$cronline" | sed -E 's/^[[:space:]]*([^[:space:]]+[[:space:]]+){5}//')
  command=${command//\/usr\/bin\/torvex /$root/usr/bin/torvex }
  command=${command//TMP=\/tmp /TMP=$cron/tmp }
  mkdir -p "$cron/home" "$cron/tmp"
  cp -a "$root/$doc/store" "$cron/store"
  sed "s|@BASE@|$cron/store|" "$root/$doc/nightly.cfg" > "$cron/good.cfg"
  printf 'BASE = "%s"\n' "$cron/none" > "$cron/bad.cfg"
  for pass in 1 2; do
    (cd "$cron" && HOME=$cron/home sh -c "${command//\/etc\/torvex\/nightly.cfg/$cron/good.cfg}") > "$cron/mail" 2>&1 || true
    [ ! -s "$cron/mail" ] || { bad "a good run of the crontab line printed (cron would mail it)"; show "$cron/mail"; }
  done
  [ "$(grep -c '^Run mode selected: Run' "$cron/home/torvex-nightly.log" 2>/dev/null)" = 2 ] ||
    bad "two runs of the crontab line did not append two logs of a Run to \$HOME/torvex-nightly.log"
  (cd "$cron" && HOME=$cron/home sh -c "${command//\/etc\/torvex\/nightly.cfg/$cron/bad.cfg}") > "$cron/mail" 2>&1 || true
  grep -qE '^torvex failed \(exit code [1-9][0-9]*\)' "$cron/mail" ||
    { bad "a failing run of the crontab line printed no failure line"; show "$cron/mail"; }
fi

echo "== install test: systemd-analyze verify of the installed units"
units=$tmp/units
mkdir -p "$units"
# ExecStart must name a binary that exists: the installed one, which the
# unit must name as the package installs it.
grep -qx 'ExecStart=/usr/bin/torvex /etc/torvex/nightly.cfg run' "$root/$doc/examples/torvex-nightly.service" ||
  bad "torvex-nightly.service does not run /usr/bin/torvex /etc/torvex/nightly.cfg run"
sed "s|^ExecStart=/usr/bin/torvex|ExecStart=$root/usr/bin/torvex|" \
  "$root/$doc/examples/torvex-nightly.service" > "$units/torvex-nightly.service"
cp "$root/$doc/examples/torvex-nightly.timer" "$units/"
printf '[Service]\nType=oneshot\nExecStart=/bin/true\n' > "$units/probe.service"
if ! command -v systemd-analyze > /dev/null; then
  echo "install test: note: no systemd-analyze, units not verified"
elif ! systemd-analyze verify "$units/probe.service" > "$tmp/probe.out" 2>&1 || [ -s "$tmp/probe.out" ]; then
  echo "install test: note: systemd-analyze verify cannot run here, units not verified:"
  show "$tmp/probe.out"
else
  # verify runs man on each page of Documentation=: the installed ones.
  manpath=$root/usr/share/man
  verify=(systemd-analyze verify)
  if [ $man = 0 ] || ! command -v man > /dev/null; then
    echo "install test: note: man pages not installed or no man program, Documentation= not checked"
    verify+=(--man=no)
  fi
  # Warnings (an unknown key, a bad value) leave the exit code 0.
  if ! MANPATH=$manpath "${verify[@]}" "$units/torvex-nightly.service" "$units/torvex-nightly.timer" \
       > "$tmp/verify.out" 2>&1 || [ -s "$tmp/verify.out" ]; then
    bad "systemd-analyze verify of the examples"
    show "$tmp/verify.out"
  fi
fi

echo "== install test: the Debian package (cpack from $build)"
arch=$(dpkg --print-architecture)
(cd "$tmp" && cpack --config "$build/CPackConfig.cmake" -B "$tmp/pkg") > "$tmp/cpack.log" 2>&1 ||
  { bad "cpack"; show "$tmp/cpack.log"; exit 1; }
deb=$tmp/pkg/torvex_${version}_$arch.deb
if [ ! -f "$deb" ]; then
  bad "no torvex_${version}_$arch.deb; cpack wrote:"
  ls "$tmp/pkg" | sed 's/^/    /'
  exit 1
fi
dpkg-deb -c "$deb" > "$tmp/contents"
awk '$1 !~ /^d/ { sub(/^\.\//, "", $6); print $6 }' "$tmp/contents" | sort > "$tmp/packaged"
check_list "dpkg-deb -c" "$tmp/packaged"
# Programs executable by all, everything else readable by all.
awk '$1 !~ /^d/ { want = $6 ~ /^\.\/usr\/bin\// ? "-rwxr-xr-x" : "-rw-r--r--"
                 if ($1 != want) print $1, $6 }' "$tmp/contents" > "$tmp/modes"
[ ! -s "$tmp/modes" ] || { bad "files with the wrong mode in the package"; show "$tmp/modes"; }
dpkg-deb -x "$deb" "$tmp/deb"
check_docs "dpkg-deb -x" "$tmp/deb"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = torvex ] || bad "Package: $(field Package), not torvex"
[ "$(field Version)" = "$version" ] || bad "Version: $(field Version), not $version"
[ "$(field Section)" = mail ] || bad "Section: $(field Section), not mail"
[ -n "$(field Maintainer)" ] || bad "no Maintainer"
[ -n "$(field Description)" ] || bad "no Description"
# The names in Depends, without versions.
depends=$(field Depends)
names=$(printf '%s\n' "$depends" | tr ',|' '\n\n' | sed 's/^ *//; s/[ (].*//')
needed=(zip unzip libc6 libstdc++6)
[ $swclose = 0 ] || needed+=(libx11-6)
for p in "${needed[@]}"; do
  printf '%s\n' "$names" | grep -qxF "$p" || bad "Depends does not name $p: $depends"
done
[ $swclose = 1 ] || ! printf '%s\n' "$names" | grep -qxF libx11-6 || bad "Depends names libx11-6 without swclose: $depends"

if [ $fail = 0 ]; then
  echo "install test: ok ($(wc -l < "$tmp/expected") files; $(basename "$deb"): $depends)"
fi
exit $fail
