#!/usr/bin/env bash
# Installs what is missing, then builds and runs the whole test suite: an
# optimised build, the runtime's tests under AddressSanitizer and
# UndefinedBehaviorSanitizer; then the threading tests and the plug-in's tests
# under ThreadSanitizer;
# then fuzzes the model-file loader and the plug-in's saved-state and cabinet
# checks (scripts/fuzz.sh: corpus and regression replay, then about a minute
# per target).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc)

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release --parallel "$jobs"
ctest --test-dir build/release --output-on-failure --parallel "$jobs"

cmake -S . -B build/sanitize -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZYL_SANITIZE=ON \
  -DZYL_BUILD_PLUGIN=OFF >/dev/null
cmake --build build/sanitize --parallel "$jobs" --target zyl_runtime_tests zyl_conformance_tests
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build/sanitize --output-on-failure --parallel "$jobs"

# The threading tests under ThreadSanitizer (only what they need is built).
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZYL_TSAN=ON -DZYL_BUILD_PLUGIN=OFF >/dev/null
cmake --build build/tsan --parallel "$jobs" --target zyl_tsan_tests
ctest --test-dir build/tsan --output-on-failure --parallel "$jobs"

# The plug-in's tests (its threading tests among them) under ThreadSanitizer,
# with the framework instrumented too; only that suite is built.
cmake -S . -B build/tsan-plugin -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZYL_TSAN=ON -DZYL_BUILD_BENCH=OFF >/dev/null
cmake --build build/tsan-plugin --parallel "$jobs" --target zyl_plugin_tests
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 build/tsan-plugin/tests/zyl_plugin_tests

bash scripts/fuzz.sh
