#!/usr/bin/env bash
# Measures how fast the editor's video opens and seeks a recording that stayed fragmented
# against one rewritten with its index first, and what the rewrite costs for a long take.
# Usage: bench/editor/run_seek_bench.sh [build folder, default build/release]
# VELTRANO_SEEK_MINUTES picks the take lengths (default "10,60"; an hour needs about 20 GB
# of free space in the temporary folder for the three copies).
set -euo pipefail
cd "$(dirname "$0")/../.."

build_dir="${1:-build/release}"
if [ ! -f "$build_dir/CMakeCache.txt" ]; then
  echo "missing $build_dir: configure it first (cmake --preset release)" >&2
  exit 1
fi
for tool in node ffmpeg chromium; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "missing $tool: run scripts/bootstrap" >&2
    exit 1
  fi
done

cmake --build "$build_dir" --target studio_editor studio_fixture_server >/dev/null
VELTRANO_FIXTURE_SERVER="$(realpath "$build_dir")/tests/editor/studio_fixture_server" \
VELTRANO_STUDIO_DIST="$(realpath "$build_dir")/app/data/studio_dist" \
VELTRANO_CHROMIUM="$(command -v chromium)" \
  node bench/editor/seek_bench.mjs
