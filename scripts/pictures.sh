#!/usr/bin/env bash
# Redraws the editor pictures in docs/ (the default palette) with the project's
# own snapshot tool; the test suite checks that the committed ones are current.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release --parallel "$(nproc)" --target zyl_editor_pictures
mkdir -p docs
env -u ZYL_PALETTE build/release/tools/zyl_editor_pictures docs
echo "wrote docs/editor.png and docs/editor-tuner.png"
