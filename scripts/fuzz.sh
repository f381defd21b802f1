#!/usr/bin/env bash
# Builds the libFuzzer targets with clang 14 and runs each for a while, seeded from fuzz/corpus/,
# two at a time (one a core).
#   scripts/fuzz.sh [SECONDS_PER_TARGET] [target...]     (default: 60 seconds, every target)
# The targets live in the AddressSanitizer build (build-asan, see scripts/sanitizer-build.sh), whose
# libraries carry the fuzzer's coverage instrumentation: after scripts/sanitize.sh asan only the
# targets themselves are compiled. DIMCORE_FUZZ_JOBS sets how many run at once.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
shift || true
"$here/scripts/setup.sh" "$here/build" >/dev/null
command -v clang++-14 >/dev/null || { echo "fuzz: clang++-14 not found" >&2; exit 1; }
build="$here/build-asan"
# shellcheck source=sanitizer-build.sh
source "$here/scripts/sanitizer-build.sh"
DIMCORE_SANITIZE_CC=clang-14 DIMCORE_SANITIZE_CXX=clang++-14 configure_sanitizer_build asan "$build"
cmake --build "$build" --target fuzz_all

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  mapfile -t targets < <(find "$build/fuzz" -maxdepth 1 -type f -executable -name 'fuzz_*' -printf '%f\n' | sort)
fi
export DIMCORE_POWEROFF_COMMAND=${DIMCORE_POWEROFF_COMMAND:-"echo power-off suppressed by the fuzz run"}
artifacts="$build/fuzz-artifacts"
mkdir -p "$artifacts"

# fuzz_one TARGET: runs one target in a scratch copy of its seeds; prints its summary, or the end of
# its log when it found something (the crashing input is kept in build-asan/fuzz-artifacts/; run
# the target on it to reproduce).
fuzz_one() {
  local target=$1 name=${1#fuzz_} work log status=0
  local seeds="$here/fuzz/corpus/$name"
  work=$(mktemp -d)
  [ -d "$seeds" ] && cp -r "$seeds/." "$work/"
  log="$build/$target.log"
  (cd "$work" && "$build/fuzz/$target" -max_total_time="$seconds" -print_final_stats=1 \
     -artifact_prefix="$artifacts/$target-" "$work" >"$log" 2>&1) || status=$?
  rm -rf "$work"
  if [ "$status" -eq 0 ]; then
    echo "== $target for ${seconds}s"
    grep -E '^#[0-9]+[[:space:]]+DONE|^stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)' "$log"
  else
    echo "== $target for ${seconds}s"
    tail -n 60 "$log"
    echo "== $target FAILED; input kept in $artifacts, log in $log" >&2
  fi
  return "$status"
}
export -f fuzz_one
export here build seconds artifacts
# Each target's summary comes out whole, after it ends; xargs fails when any target failed.
printf '%s\0' "${targets[@]}" |
  xargs -0 -n 1 -P "${DIMCORE_FUZZ_JOBS:-2}" bash -c 'set -euo pipefail; fuzz_one "$1"' fuzz_one
