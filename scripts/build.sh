# Sourced by the scripts: the one plain build in build/ that the sample
# command, the test command and the full check share, so that none of them
# builds again what another just built.
#
# plain_build [target...]: configures build/ (RelWithDebInfo, warnings as
# errors, swclose asked for) and builds the targets named, or everything.
plain_build() {
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTORVEX_WERROR=ON -DTORVEX_SWCLOSE=ON >/dev/null
  if [ $# -gt 0 ]; then
    local t targets=()
    for t in "$@"; do targets+=(--target "$t"); done
    cmake --build build -j "$(nproc 2>/dev/null || echo 2)" "${targets[@]}"
  else
    cmake --build build -j "$(nproc 2>/dev/null || echo 2)"
  fi
}

# part NAME COMMAND...: runs one part of a test command and keeps its time
# for parts_summary; a failing part ends the command.
part_names=()
part_times=()
part() {
  local name=$1 start=$SECONDS
  shift
  echo "== $name"
  if "$@"; then
    part_names+=("$name")
    part_times+=($((SECONDS - start)))
  else
    part_names+=("$name (FAILED)")
    part_times+=($((SECONDS - start)))
    return 1
  fi
}

# parts_summary LABEL: each part's time, then one line that says passed or
# failed, the last line of the output.
parts_summary() {
  local rc=$? label=$1 i
  echo
  for i in "${!part_names[@]}"; do printf '  %-34s %4d s\n' "${part_names[$i]}" "${part_times[$i]}"; done
  if [ "$rc" -eq 0 ]; then
    echo "$label: passed in $SECONDS s"
  else
    echo "$label: FAILED after $SECONDS s"
  fi
}
