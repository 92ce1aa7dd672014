#!/usr/bin/env bash
# Builds TORVEX (and the store writer mkstore) and runs the sample
# configuration on a scratch copy of the bundled sample store, in Checkout
# mode. The sample itself stays clean; the copy is removed at the end unless
# KEEP=1 is set.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
source scripts/build.sh
install_missing

# The test command's build: what is built here is not built again there.
plain_build torvex mkstore

scratch=$(mktemp -d "${TMPDIR:-/tmp}/torvex-sample.XXXXXX")
if [ "${KEEP:-0}" = 1 ]; then
  trap 'echo "Scratch copy kept: $scratch (store/, nightly.cfg)"' EXIT
else
  trap 'rm -rf "$scratch"' EXIT
fi
cp -a sample/store "$scratch/store"
sed "s|@BASE@|$scratch/store|" sample/nightly.cfg > "$scratch/nightly.cfg"
echo "Sample store copied to $scratch/store"
echo "Running: build/torvex/torvex $scratch/nightly.cfg checkout"
echo
set +e
build/torvex/torvex "$scratch/nightly.cfg" checkout
code=$?
set -e
echo
echo "torvex exit code: $code"
exit $code
