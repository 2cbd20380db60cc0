#!/usr/bin/env bash
# Every figure of the performance table in one run, from an already built tree:
#   scripts/bench-figures.sh [build folder] [cores]
# Builds nothing. Defaults: ./build, cores 4-7 (0 and 1 stay free for CI timing).
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
cores=${2:-4-7}
run() { taskset -c "$cores" "$@"; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
for b in bin/vantle-agent bench/app/bench_app_agents_idle bench/app/bench_app_latency \
    bench/discovery/bench_discovery bench/state/bench_state bench/protocol/bench_protocol; do
    [[ -x $build/$b ]] || { echo "missing $build/$b: build it first" >&2; exit 1; }
done

echo "load before: $(uptime | sed 's/.*load average: //')"
run "$build/bench/app/bench_app_agents_idle" 20 60 >"$out/idle"
# The short benchmarks are read as the median of five runs: one run moves by
# a third from one minute to the next on this kind of machine.
medians=(--benchmark_repetitions=5 --benchmark_report_aggregates_only=true --benchmark_format=csv)
run "$build/bench/discovery/bench_discovery" --benchmark_filter='BM_RefreshPass' \
    "${medians[@]}" >"$out/refresh" 2>/dev/null
run "$build/bench/app/bench_app_latency" >"$out/latency"
run "$build/bench/state/bench_state" --benchmark_filter='codex_approval$' \
    "${medians[@]}" >"$out/classifier" 2>/dev/null
run "$build/bench/protocol/bench_protocol" --benchmark_filter='BM_SessionList50' \
    "${medians[@]}" >"$out/protocol" 2>/dev/null
echo "load after:  $(uptime | sed 's/.*load average: //')"

# A csv row's column, looked up by the header's name.
csv() { awk -F, -v row="$2" -v col="$3" 'NR==1 { for (i = 1; i <= NF; i++) { gsub(/"/, "", $i); h[$i] = i }; next }
    index($1, row) { print $h[col]; exit }' "$1"; }
pct() { grep -m1 "$2" "$1" | sed -E "s/.*$3 ([0-9.]+) ms.*/\\1/"; }

idle_cpu=$(sed -nE 's/.*= ([0-9.]+)% of one core/\1/p' "$out/idle")
idle_mib=$(sed -nE 's/.*peak RSS: ([0-9.]+) MiB.*/\1/p' "$out/idle")
pass_ms=$(csv "$out/refresh" manual_time_median real_time)
main_ms=$(csv "$out/refresh" manual_time_median main_thread_ms)
classify=$(csv "$out/classifier" codex_approval_median cpu_time)
classify_unit=$(csv "$out/classifier" codex_approval_median time_unit)
list_fresh=$(csv "$out/protocol" '"BM_SessionList50_median"' items_per_second)
list_kept=$(csv "$out/protocol" BM_SessionList50Kept_median items_per_second)

printf '%-52s %s\n' figure now \
    "idle, 20 ptw agents + 1 phone, 60 s" "$idle_cpu% of a core, $idle_mib MiB" \
    "discovery pass, wall" "$(printf %.1f "$pass_ms") ms" \
    "discovery pass, main thread" "$(printf %.2f "$main_ms") ms" \
    "hook event -> agent_state, p50 / p99" "$(pct "$out/latency" permission p50) / $(pct "$out/latency" permission p99) ms" \
    "keystroke -> echo, p50 / p99" "$(pct "$out/latency" keystroke p50) / $(pct "$out/latency" keystroke p99) ms" \
    "classifier, Codex approval" "$(awk -v t="$classify" -v u="$classify_unit" \
        'BEGIN { printf "%.1f", t * (u == "ns" ? 0.001 : u == "ms" ? 1000 : 1) }') µs" \
    "session_list of 50, round trips (fresh / kept)" "$(printf %.0f "$list_fresh") / $(printf %.0f "$list_kept") msg/s"
