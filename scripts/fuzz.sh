#!/usr/bin/env bash
# Builds every fuzz entry (tests/**/fuzz_*.cpp, declared with vantle_fuzz) with
# clang's libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer in its own
# build folder, then fuzzes them side by side, one process (one core) each,
# at low priority, starting from a copy of each checked-in seed corpus.
# Usage: scripts/fuzz.sh [CPU seconds per target] [target names...]
#   On a busy machine a fuzzer gets less than a core: each target is resumed on
#   its grown corpus until it has had that much CPU time, not wall time.
#   FUZZ_JOBS  how many targets run at once (default: half the cores)
#   FUZZ_BUILD the build folder (default: build-fuzz)
#   FUZZ_NICE  the niceness of the fuzzers (default: 10)
# Logs, grown corpora and crash inputs land in $FUZZ_BUILD/fuzz-runs/<target>/.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-60}"
shift || true
build="${FUZZ_BUILD:-build-fuzz}"
jobs="${FUZZ_JOBS:-$(( ($(nproc) + 1) / 2 ))}"

if ! command -v clang++ >/dev/null; then
  echo "clang++ is needed (apt-get install clang)" >&2
  exit 1
fi

# Every fuzz entry in the tree, or the ones named.
declare -A source_of=()
while IFS= read -r file; do
  source_of["$(basename "$file" .cpp)"]="$file"
done < <(find tests -name 'fuzz_*.cpp' | sort)
if [ "$#" -gt 0 ]; then
  targets=("$@")
else
  mapfile -t targets < <(printf '%s\n' "${!source_of[@]}" | sort)
fi
for target in "${targets[@]}"; do
  [ -n "${source_of[$target]:-}" ] || { echo "no fuzz entry named $target" >&2; exit 1; }
done

# clang 14 cannot assemble the function-type check in split coroutines
# ("Cannot represent a difference across sections"): that one check is left out.
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=function -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
if [ ! -f "$build/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVANTLE_FUZZ=ON -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
fi
cmake --build "$build" --target "${targets[@]}" -j "${BUILD_JOBS:-3}"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export QT_QPA_PLATFORM=offscreen

runs="$build/fuzz-runs"
# The CPU seconds of the runs /usr/bin/time logged in file $1.
cpu_seconds() {
  awk '/^[0-9.]+ [0-9.]+$/ { s += $1 + $2 } END { printf "%d", s }' "$1" 2>/dev/null || echo 0
}
fuzz_one() {
  local target="$1" folder
  folder="$(dirname "${source_of[$target]}")"
  local seeds="$folder/corpus/$target" work="$runs/$target"
  [ -d "$seeds" ] || seeds="$folder/corpus" # the older layout: one corpus per folder
  mkdir -p "$work/corpus" "$work/crashes"
  # Work on a copy so that new inputs do not land in the checked-in seeds.
  cp -n "$seeds"/* "$work/corpus"/ 2>/dev/null || true
  local binary
  binary="$(find "$build/tests" -type f -name "$target" -perm -u+x | head -n 1)"
  : >"$work/log"
  rm -f "$work/cpu"
  local spent=0 before
  while [ "$spent" -lt "$seconds" ]; do
    before="$spent"
    /usr/bin/time -a -o "$work/cpu" -f "%U %S" nice -n "${FUZZ_NICE:-10}" "$binary" "$work/corpus" \
      -max_total_time="$((seconds - spent))" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
      -print_final_stats=1 -artifact_prefix="$work/crashes/" "${FUZZ_FLAGS[@]}" >>"$work/log" 2>&1 ||
      { echo $? >"$work/rc"; return; }
    spent=$(cpu_seconds "$work/cpu")
    [ "$spent" -gt "$before" ] || break # no CPU at all: stalled, give up
  done
  echo 0 >"$work/rc"
}

FUZZ_FLAGS=(${FUZZ_EXTRA:-})
status=0
running=0
for target in "${targets[@]}"; do
  rm -f "$runs/$target/rc"
  fuzz_one "$target" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done

wait
echo "target runs execs/cpu-s wall-seconds cpu-minutes corpus crashes"
for target in "${targets[@]}"; do
  [ "$(cat "$runs/$target/rc" 2>/dev/null)" = 0 ] || status=1
  log="$runs/$target/log"
  executed=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | awk '{ s += $1 } END { print s + 0 }')
  took=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log" | awk '{ s += $1 } END { print s + 0 }')
  cpu=$(cpu_seconds "$runs/$target/cpu")
  speed=$(( executed / (cpu > 0 ? cpu : 1) ))
  cpu=$(awk -v s="$cpu" 'BEGIN { printf "%.1f", s / 60 }')
  corpus=$(find "$runs/$target/corpus" -type f | wc -l)
  # A slow unit is reported apart: on a busy machine it is mostly a stall.
  crashes=$(find "$runs/$target/crashes" -type f ! -name 'slow-unit-*' | wc -l)
  echo "$target ${executed:-?} ${speed:-?} ${took:-?} ${cpu:-?} $corpus $crashes"
  [ "$crashes" -eq 0 ] || status=1
done
exit "$status"
