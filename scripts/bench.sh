#!/usr/bin/env bash
# Installs what is missing, builds optimised, and runs the benchmarks pinned to
# one core (ZYL_BENCH_CPU, default 0): first the runtime's, then the plug-in's
# processBlock. Extra arguments go to Google Benchmark, for example
#   bash scripts/bench.sh --benchmark_filter=WaveNet --benchmark_repetitions=5
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release --parallel "$(nproc)" --target zyl_runtime_bench zyl_plugin_bench
pin=()
command -v taskset >/dev/null && pin=(taskset -c "${ZYL_BENCH_CPU:-0}")
"${pin[@]}" build/release/bench/zyl_runtime_bench --benchmark_counters_tabular=true "$@"
"${pin[@]}" build/release/bench/zyl_plugin_bench --benchmark_counters_tabular=true "$@"
# The editor's repaint in the other palettes (each process keeps one palette);
# their number and the default are read from plugin/UIPalette.h.
palettes=$(sed -n 's/^constexpr int kUIPaletteCount = \([0-9][0-9]*\);$/\1/p' plugin/UIPalette.h)
default_palette=$(sed -n 's/^constexpr int kDefaultUIPalette = \([0-9][0-9]*\);$/\1/p' plugin/UIPalette.h)
if [[ -z "$palettes" || -z "$default_palette" ]]; then
  echo "scripts/bench.sh: no palette count in plugin/UIPalette.h" >&2
  exit 1
fi
for ((palette = 0; palette < palettes; ++palette)); do
  [[ $palette -eq $default_palette ]] && continue
  ZYL_PALETTE=$palette "${pin[@]}" build/release/bench/zyl_plugin_bench --benchmark_filter='EditorPaint/window' \
    --benchmark_counters_tabular=true "$@"
done
