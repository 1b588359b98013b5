#!/usr/bin/env bash
# Installs what is missing, builds, and reads the bundled example model.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release --parallel "$(nproc)" --target zyl_inspect
build/release/tools/zyl_inspect examples/passthrough.zyl
