#!/usr/bin/env bash
# The layering that ARCHITECTURE.md draws, checked on the includes: only the
# platform layer (and swclose's X11 window list) includes system headers,
# support/ knows nothing of torvex/, the shared base and the store include
# nothing above them, nothing includes the program's entry, and the indexer
# keeps to its few arrows. Tests and benchmarks may use the system directly.
set -uo pipefail
cd "$(dirname "$0")/.."

fail=0
# Prints the offending lines under a heading; any line fails the check.
offend() {
  local what=$1 lines=$2
  if [ -n "$lines" ]; then
    echo "layer check: $what"
    echo "$lines" | sed 's/^/  /'
    fail=1
  fi
}

program_files() {
  find "$@" -name '*.cc' -o -name '*.h' | grep -vE '_test\.cc$|_perftest\.cc$' | sort
}

system_header='#include <([A-Za-z0-9_]+\.h|(sys|X11|linux|arpa|netinet|bits)/)'

offend "system headers outside support/platform/" \
  "$(program_files torvex support | grep -v '^support/platform/' | xargs grep -nE "$system_header" || true)"
offend "X11 outside swclose's window list" \
  "$(program_files swclose | grep -vE '^swclose/(window_list_x11\.cc|testclient/)' | xargs grep -nE "$system_header" || true)"
offend "support/ includes torvex/" \
  "$(program_files support | xargs grep -n '#include "torvex/' || true)"
offend "swclose includes the support library or torvex" \
  "$(program_files swclose | xargs grep -nE '#include "(support|torvex)/' || true)"
offend "store/ includes more than the shared base" \
  "$(program_files torvex/store | xargs grep -n '#include "torvex/' | grep -vE '"torvex/(store|base)/' || true)"
offend "the shared base includes a floor above it" \
  "$(program_files torvex/base | xargs grep -n '#include "torvex/' | grep -v '"torvex/base/' || true)"
offend "the program's entry is included by a module" \
  "$(program_files torvex | grep -v '^torvex/app/' | xargs grep -n '#include "torvex/app/' || true)"
offend "the indexer includes the runner" \
  "$(program_files torvex/indexer | xargs grep -n '#include "torvex/runner/' || true)"
offend "the indexer includes config/ beyond the index option" \
  "$(program_files torvex/indexer | xargs grep -n '#include "torvex/config/' | grep -v 'config/index_option\.h' || true)"

[ $fail -eq 0 ] && echo "layer check: ok"
exit $fail
