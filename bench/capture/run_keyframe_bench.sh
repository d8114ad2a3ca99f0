#!/usr/bin/env bash
# File size per minute of a still dense-text screen and of a busy animated screen at
# 1920 x 1080, for several key-frame intervals of the writer (fragments every second in
# each case), against ffmpeg's x11grab with the same preset, tune and bit rate, and the
# luma SSIM of each against a lossless grab of the still screen. Runs on a private Xvfb
# display; prints the figures of capture_keyframe_bench, one per line, medians of the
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

display_pid=""
cleanup() {
  [ -n "$display_pid" ] && kill "$display_pid" >/dev/null 2>&1 || true
  wait >/dev/null 2>&1 || true
}
trap cleanup EXIT

# A display number nobody else holds.
number=140
while [ -e "/tmp/.X${number}-lock" ] || [ -e "/tmp/.X11-unix/X${number}" ]; do
  number=$((number + 1))
done
Xvfb ":${number}" -screen 0 1920x1080x24 -nolisten tcp -noreset >/dev/null 2>&1 &
display_pid=$!
export DISPLAY=":${number}"
for _ in $(seq 1 100); do
  if xdpyinfo >/dev/null 2>&1; then break; fi
  sleep 0.05
done

for screen in $screens; do
  "$bench_bin" "$screen" "$seconds" "$fps" "$intervals" "$repeats"
done
# The busy screen's frames fed to both encoders alike (no display needed).
"$bench_bin" --fed "$seconds" "$fps" "$intervals"
