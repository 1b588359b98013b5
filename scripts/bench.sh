#!/usr/bin/env bash
# Installs what is missing, builds optimised, and runs the benchmarks on one
# core. Extra arguments go to Google Benchmark (e.g. --benchmark_filter=WaveNet).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release --parallel "$(nproc)" --target zyl_runtime_bench zyl_plugin_bench
pin=()
command -v taskset >/dev/null && pin=(taskset -c 0)
"${pin[@]}" build/release/bench/zyl_runtime_bench --benchmark_counters_tabular=true "$@"
"${pin[@]}" build/release/bench/zyl_plugin_bench --benchmark_counters_tabular=true "$@"
