# Installs the Debian packages the build and the tests need, when missing.
# Sourced by the other scripts; safe to run again.
# swclose: libx11-dev to build; Xvfb, the fonts evilwm draws with and the
# evilwm window manager for its end-to-end tests. libclang-rt-dev: libFuzzer's
# runtime, for the fuzz targets. mandoc: the manual pages' lint test.
# dpkg-dev (dpkg-shlibdeps, dpkg-buildflags) and file: the Debian packages'
# library dependencies and hardening flags; lintian checks the packages.
# e2fsprogs and mount (mkfs.ext4, losetup): the ext4 machine-stop test.
# python3 and its test suite (Python's email package and its test
# messages): the comparison of the index with an independent reader of mail.
python_testsuite=libpython3.11-testsuite
if [ -x /usr/bin/python3 ]; then
  python_testsuite=libpython$(/usr/bin/python3 -c 'import sys; print("%d.%d" % sys.version_info[:2])')-testsuite
fi
torvex_packages=(cmake ninja-build g++ clang libclang-rt-dev libgtest-dev libgmock-dev zip unzip
                 libx11-dev xvfb xfonts-base evilwm mandoc dpkg-dev file lintian e2fsprogs mount
                 python3 "$python_testsuite")

install_missing() {
  local missing=()
  local p
  for p in "${torvex_packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
}
