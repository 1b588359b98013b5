#!/usr/bin/env bash
# Installs what is missing, builds the VST3 plug-in and the command-line host,
# and renders a guitar-like test signal through the plug-in playing the bundled
# example model (restored from a saved state, as a DAW reopens a project).
# Writes build/demo/input.wav and build/demo/overdrive.wav and prints their levels.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release --parallel "$(nproc)" --target ZYLPlayer_VST3 zyl_vst3_host zyl_inspect

host=build/release/tools/zyl_vst3_host
bundle="build/release/plugin/ZYLPlayer_artefacts/Release/VST3/ZYL Player.vst3"
mkdir -p build/demo

build/release/tools/zyl_inspect examples/overdrive.zyl
"$host" signal --out build/demo/input.wav --seconds 4
"$host" render "$bundle" --model examples/overdrive.zyl --in build/demo/input.wav \
  --set input=6 --set output=-6 --out build/demo/overdrive.wav
