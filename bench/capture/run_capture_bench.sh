#!/usr/bin/env bash
# Records 10 s of an animated 1920 x 1080 screen at 60 fps through the capture engine and
# with ffmpeg's x11grab on a private Xvfb display, and prints the figures of
# capture_session_bench, one per line (slots due and written, lateness behind the slots,
# processor seconds per recorded second of both recorders and their ratio, peak memory),
# then the video lost when a recording process is killed (capture_crash_bench).
# Usage: bench/capture/run_capture_bench.sh [build folder, default build/release] [seconds]
set -euo pipefail
cd "$(dirname "$0")/../.."

build_dir="${1:-build/release}"
seconds="${2:-10}"
bench_bin="$build_dir/bench/capture/capture_session_bench"
if [ ! -x "$bench_bin" ]; then
  echo "missing $bench_bin: build the target capture_session_bench first" >&2
  exit 1
fi

display_pid=""
cleanup() {
  [ -n "$display_pid" ] && kill "$display_pid" >/dev/null 2>&1 || true
  wait >/dev/null 2>&1 || true
}
trap cleanup EXIT

# A display number nobody else holds.
number=120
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

"$bench_bin" "$seconds"

# Video lost to a SIGKILL of the recording process, worst of five runs.
crash_bin="$build_dir/bench/capture/capture_crash_bench"
if [ -x "$crash_bin" ]; then
  "$crash_bin" 5
else
  echo "capture.crash_loss: not measured (build the target capture_crash_bench)" >&2
fi
