#!/usr/bin/env bash
# Start-up time and idle memory of the desktop program on a private Xvfb display.
# Usage: bench/app/run_app_bench.sh [build folder, default build/program]
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:-build/program}"
if [ ! -x "$build/app/quorvel_desktop" ]; then
  echo "run_app_bench: build the program first (cmake --preset program && cmake --build --preset program)" >&2
  exit 1
fi
VELTRANO_PROGRAM="$build/app/quorvel_desktop" scripts/with-display python3 bench/app/app_bench.py
