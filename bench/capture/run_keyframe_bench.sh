#!/usr/bin/env bash
# File size per minute of a still dense-text screen and of a busy animated screen at
# 1920 x 1080, for several key-frame intervals of the writer (fragments every second in
# each case), against ffmpeg's x11grab with the same preset, tune and bit rate, and the
# luma SSIM of each against a lossless grab of the still screen. Runs on a private Xvfb
# display with openbox; prints the figures of capture_keyframe_bench, one per line, medians of the
# repeats; then the busy screen's frames fed to both encoders alike (see keyframe_bench.cpp).
# How fast the editor seeks at these intervals: bench/editor/run_seek_bench.sh with
# VELTRANO_SEEK_KEYFRAME_INTERVALS.
# Usage: bench/capture/run_keyframe_bench.sh [build folder, default build/release]
#   [seconds a take, default 30] [fps, default 30]
#   [key-frame intervals in frames, default 30,150,250,300: 1, 5, 8.3 and 10 s at 30 fps]
#   [repeats, default 3] [screens, default "text busy"]
set -euo pipefail
cd "$(dirname "$0")/../.."

build_dir="${1:-build/release}"
seconds="${2:-30}"
fps="${3:-30}"
intervals="${4:-30,150,250,300}"
repeats="${5:-3}"
screens="${6:-text busy}"
bench_bin="$build_dir/bench/capture/capture_keyframe_bench"
if [ ! -x "$bench_bin" ]; then
  echo "missing $bench_bin: build the target capture_keyframe_bench first" >&2
  exit 1
fi

# The takes run on a private display of their own (scripts/with-display).
for screen in $screens; do
  scripts/with-display "$bench_bin" "$screen" "$seconds" "$fps" "$intervals" "$repeats"
done
# The busy screen's frames fed to both encoders alike (no display needed).
"$bench_bin" --fed "$seconds" "$fps" "$intervals"
