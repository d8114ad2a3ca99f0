#!/usr/bin/env bash
# Measures the studio editor in headless Chromium and prints its figures, one per line:
# how fast a 10 s 1080p60 session exports against real time and against ffmpeg doing the
# same zooms, and how many frames the preview drops while playing it; then the same export
# in Firefox ESR. With
# VELTRANO_EDITOR_BENCH_SCRIPT=long_project_bench.mjs: how an hour-long project loads and
# saves an edit, and the page's heap during a streamed export. With
# VELTRANO_EDITOR_BENCH_SCRIPT=gif_bench.mjs: seconds of an animated GIF export per second of
# 720p video at 15 fps, and the GIF's size.
# Usage: bench/editor/run_editor_bench.sh [build folder, default build/release]
# Builds the editor and the fixture studio server in that folder first.
set -euo pipefail
cd "$(dirname "$0")/../.."

build_dir="${1:-build/release}"
if [ ! -f "$build_dir/CMakeCache.txt" ]; then
  echo "missing $build_dir: configure it first (cmake --preset release)" >&2
  exit 1
fi
for tool in node ffmpeg ffprobe chromium firefox-esr; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "missing $tool: run scripts/bootstrap" >&2
    exit 1
  fi
done

cmake --build "$build_dir" --target studio_editor studio_fixture_server editor_webengine_driver >/dev/null
VELTRANO_FIXTURE_SERVER="$(realpath "$build_dir")/tests/web/studio_fixture_server" \
VELTRANO_WEBENGINE_DRIVER="$(realpath "$build_dir")/tests/web/editor_webengine_driver" \
VELTRANO_STUDIO_DIST="$(realpath "$build_dir")/app/data/studio_dist" \
VELTRANO_CHROMIUM="$(command -v chromium)" \
VELTRANO_FIREFOX="$(command -v firefox-esr)" \
  node "bench/editor/${VELTRANO_EDITOR_BENCH_SCRIPT:-editor_bench.mjs}"
