#!/usr/bin/env bash
# Builds the fuzz configuration (clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) in build/fuzz, replays the seed corpora and every
# saved crash input (fuzz/regressions*), then fuzzes each target for a bounded
# time. Any crash, sanitizer report, hang or runaway allocation fails the run;
# the input that caused it is left in build/fuzz/fuzz/artifacts.
#
#   ZYL_FUZZ_SECONDS   seconds per target (default 60)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${ZYL_FUZZ_SECONDS:-60}
jobs=$(nproc)

cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DZYL_FUZZ=ON -DZYL_FUZZ_SECONDS="$seconds" >/dev/null
cmake --build build/fuzz --parallel "$jobs"
# Replays first, then the timed runs, two at a time.
ctest --test-dir build/fuzz --output-on-failure -R '^fuzz_replay_' --parallel "$jobs"
ctest --test-dir build/fuzz --output-on-failure -R '^fuzz_run_' --parallel 2
