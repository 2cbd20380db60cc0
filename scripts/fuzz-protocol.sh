#!/usr/bin/env bash
# Builds the protocol fuzz target with clang's libFuzzer and sanitizers in its
# own build folder, then fuzzes for the given number of seconds (default 60).
# Usage: scripts/fuzz-protocol.sh [seconds] [extra libFuzzer flags...]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-60}"
shift || true
build="${FUZZ_BUILD:-build-fuzz}"

if ! command -v clang++ >/dev/null; then
  echo "clang++ is needed (apt-get install clang)" >&2
  exit 1
fi

flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
if [ ! -f "$build/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVANTLE_FUZZ=ON -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
fi
cmake --build "$build" --target fuzz_wire -j 3

# Work on a copy so that new inputs do not land in the checked-in seeds.
corpus="$build/fuzz-corpus"
mkdir -p "$corpus"
cp -n tests/protocol/corpus/* "$corpus"/ 2>/dev/null || true

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
exec "$build/tests/protocol/fuzz_wire" "$corpus" -max_total_time="$seconds" -timeout=10 \
  -rss_limit_mb=2048 -max_len=65536 -artifact_prefix="$build/" "$@"
