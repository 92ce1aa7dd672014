#!/usr/bin/env bash
# What a user gets: installs a build into a scratch DESTDIR under /usr and
# checks every file and where it lands, runs the installed torvex on a copy
# of the installed sample, tries the crontab line and verifies the systemd
# units of the examples; then builds the Debian packages from the same
# build, torvex and swclose, checks their files and control fields and runs
# lintian on each.
#
#   bash scripts/install_test.sh [build_dir]     (default: build)
#
# KEEPTMP=1 keeps the scratch directory (printed) for a look afterwards.
# The man pages are expected once man/CMakeLists.txt exists in the source
# tree; swclose, its package and its libX11 once the build has TORVEX_SWCLOSE
# on.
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

# Every file of each package, relative to the root; nothing else may be
# there. A plain cmake --install puts them all but each package's copyright
# and changelog, which only the packages hold.
doc=usr/share/doc/torvex
packages=(torvex)
[ $swclose = 0 ] || packages+=(swclose)
files_of() {
  case $1 in
    torvex)
      echo usr/bin/torvex
      if [ $man = 1 ]; then
        echo usr/share/man/man1/torvex.1.gz
        echo usr/share/man/man5/torvex.cfg.5.gz
      fi
      echo $doc/README.md
      echo $doc/nightly.cfg
      echo $doc/examples/torvex-nightly.service
      echo $doc/examples/torvex-nightly.timer
      echo $doc/examples/torvex-verify.service
      echo $doc/examples/torvex-verify.timer
      echo $doc/examples/crontab.example
      (cd sample/store && find . -type f) | sed "s|^\./|$doc/store/|"
      ;;
    swclose)
      echo usr/bin/swclose
      [ $man = 0 ] || echo usr/share/man/man1/swclose.1.gz
      ;;
  esac
}
for p in "${packages[@]}"; do files_of $p; done | sort > "$tmp/expected"
for p in "${packages[@]}"; do
  { files_of $p; echo usr/share/doc/$p/copyright; echo usr/share/doc/$p/changelog.gz; } | sort > "$tmp/expected.$p"
done

# Compares a list of files with the expected one.
check_list() {
  local what=$1 expected=$2 list=$3
  if ! diff -u "$expected" "$list" > "$tmp/list.diff"; then
    bad "$what: files differ from the expected ones (- missing, + not expected)"
    grep -E '^[-+][^-+]' "$tmp/list.diff" | sed 's/^/    /'
  fi
}

# Compares installed documentation, man pages and package files with their
# sources, byte for byte; a .gz uncompressed first. A file not there is left
# to check_list.
check_docs() {
  local what=$1 root=$2 pair source file
  for pair in packaging/README.md:$doc/README.md sample/nightly.cfg:$doc/nightly.cfg \
              examples/torvex-nightly.service:$doc/examples/torvex-nightly.service \
              examples/torvex-nightly.timer:$doc/examples/torvex-nightly.timer \
              examples/torvex-verify.service:$doc/examples/torvex-verify.service \
              examples/torvex-verify.timer:$doc/examples/torvex-verify.timer \
              examples/crontab.example:$doc/examples/crontab.example \
              man/torvex.1:usr/share/man/man1/torvex.1.gz man/torvex.cfg.5:usr/share/man/man5/torvex.cfg.5.gz \
              man/swclose.1:usr/share/man/man1/swclose.1.gz \
              packaging/copyright:usr/share/doc/torvex/copyright packaging/changelog:usr/share/doc/torvex/changelog.gz \
              packaging/copyright:usr/share/doc/swclose/copyright packaging/changelog:usr/share/doc/swclose/changelog.gz; do
    source=${pair%%:*} file=$root/${pair#*:}
    [ -f "$file" ] || continue
    if [[ $file == *.gz ]]; then
      gzip -dc "$file" | cmp -s - "$source"
    else
      cmp -s "$source" "$file"
    fi || bad "$what: ${pair#*:} differs from $source"
  done
  [ ! -d "$root/$doc/store" ] || diff -r sample/store "$root/$doc/store" > "$tmp/store.diff" ||
    { bad "$what: the sample store differs from sample/store"; show "$tmp/store.diff"; }
}

echo "== install test: cmake --install $build, DESTDIR, prefix /usr"
root=$tmp/root
DESTDIR=$root cmake --install "$build" --prefix /usr > "$tmp/install.log"
(cd "$root" && find . -mindepth 1 ! -type d) | sed 's|^\./||' | sort > "$tmp/installed"
check_list "cmake --install" "$tmp/expected" "$tmp/installed"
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
grep -qx 'ExecStart=/usr/bin/torvex /etc/torvex/nightly.cfg verify' "$root/$doc/examples/torvex-verify.service" ||
  bad "torvex-verify.service does not run /usr/bin/torvex /etc/torvex/nightly.cfg verify"
sed "s|^ExecStart=/usr/bin/torvex|ExecStart=$root/usr/bin/torvex|" \
  "$root/$doc/examples/torvex-verify.service" > "$units/torvex-verify.service"
cp "$root/$doc/examples/torvex-verify.timer" "$units/"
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
       "$units/torvex-verify.service" "$units/torvex-verify.timer" \
       > "$tmp/verify.out" 2>&1 || [ -s "$tmp/verify.out" ]; then
    bad "systemd-analyze verify of the examples"
    show "$tmp/verify.out"
  fi
fi

echo "== install test: the Debian packages (cpack from $build)"
arch=$(dpkg --print-architecture)
(cd "$tmp" && cpack --config "$build/CPackConfig.cmake" -B "$tmp/pkg") > "$tmp/cpack.log" 2>&1 ||
  { bad "cpack"; show "$tmp/cpack.log"; exit 1; }
# One package per program, and no other.
for p in "${packages[@]}"; do echo "${p}_${version}_$arch.deb"; done | sort > "$tmp/debs.expected"
(cd "$tmp/pkg" && ls -- *.deb 2>/dev/null || true) | sort > "$tmp/debs"
if ! cmp -s "$tmp/debs.expected" "$tmp/debs"; then
  bad "cpack did not write the packages $(tr '\n' ' ' < "$tmp/debs.expected")but:"
  ls "$tmp/pkg" | sed 's/^/    /'
  exit 1
fi

# What each package must have: its section, and the packages its Depends
# must name (without versions). The C and C++ runtimes come from
# dpkg-shlibdeps, or from the list in CMakeLists.txt without it.
declare -A section=([torvex]=mail [swclose]=x11)
declare -A needed=([torvex]="zip unzip libc6 libstdc++6" [swclose]="libc6 libstdc++6 libx11-6")
# X's client libraries: torvex must install on a server without X.
x_libs='^lib(x11|xcb|xau|xdmcp|xext)'
if ! command -v lintian > /dev/null; then
  bad "no lintian to check the packages (source scripts/deps.sh; install_missing)"
fi
field() { dpkg-deb -f "$deb" "$1"; }
summary=
for p in "${packages[@]}"; do
  deb=$tmp/pkg/${p}_${version}_$arch.deb
  dpkg-deb -c "$deb" > "$tmp/contents.$p"
  awk '$1 !~ /^d/ { sub(/^\.\//, "", $6); print $6 }' "$tmp/contents.$p" | sort > "$tmp/packaged.$p"
  check_list "dpkg-deb -c $p" "$tmp/expected.$p" "$tmp/packaged.$p"
  # Programs executable by all, everything else readable by all.
  awk '$1 !~ /^d/ { want = $6 ~ /^\.\/usr\/bin\// ? "-rwxr-xr-x" : "-rw-r--r--"
                   if ($1 != want) print $1, $6 }' "$tmp/contents.$p" > "$tmp/modes"
  [ ! -s "$tmp/modes" ] || { bad "$p: files with the wrong mode in the package"; show "$tmp/modes"; }
  # Both into one root: their files are apart.
  dpkg-deb -x "$deb" "$tmp/deb"

  [ "$(field Package)" = "$p" ] || bad "$p: Package: $(field Package), not $p"
  [ "$(field Version)" = "$version" ] || bad "$p: Version: $(field Version), not $version"
  [ "$(field Section)" = "${section[$p]}" ] || bad "$p: Section: $(field Section), not ${section[$p]}"
  [ -n "$(field Maintainer)" ] || bad "$p: no Maintainer"
  [ -n "$(field Description)" ] || bad "$p: no Description"
  depends=$(field Depends)
  names=$(printf '%s\n' "$depends" | tr ',|' '\n\n' | sed 's/^ *//; s/[ (].*//')
  for n in ${needed[$p]}; do
    printf '%s\n' "$names" | grep -qxF "$n" || bad "$p: Depends does not name $n: $depends"
  done
  [ "$p" != torvex ] || ! printf '%s\n' "$names" | grep -qE "$x_libs" ||
    bad "torvex: Depends names an X library: $depends"
  # A new version needs its changelog entry.
  if [ -f "$tmp/deb/usr/share/doc/$p/changelog.gz" ]; then
    gzip -dc "$tmp/deb/usr/share/doc/$p/changelog.gz" > "$tmp/changelog.$p"
    latest=$(dpkg-parsechangelog -l "$tmp/changelog.$p" -S Version 2>&1 || true)
    [ "$latest" = "$version" ] || bad "$p: the changelog's latest entry is for $latest, not $version"
  fi
  if command -v lintian > /dev/null && ! lintian --fail-on error,warning "$deb" > "$tmp/lintian.$p" 2>&1; then
    bad "lintian $p"
    show "$tmp/lintian.$p"
  fi
  summary+="; $(basename "$deb"): $depends"
done
check_docs "dpkg-deb -x" "$tmp/deb"

if [ $fail = 0 ]; then
  echo "install test: ok ($(wc -l < "$tmp/expected") files$summary)"
fi
exit $fail
