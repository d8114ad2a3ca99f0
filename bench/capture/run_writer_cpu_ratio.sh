#!/usr/bin/env bash
# The recorder's FFmpeg writer (libyuv + x264 with the writer's own settings, fragments a
# second) at 1920 x 1080 and 60 fps: processor time per frame of the Windows build under
# Wine against the Linux build, on the same machine, for a desktop and a scrolling screen.
# Prints both builds' figures, then `writer.<screen>.wine_over_linux: <ratio> x`. The
# ratio is noisy (Wine's own overhead, the machine's other work): run it a few times.
# Usage: bench/capture/run_writer_cpu_ratio.sh [build folder, default build/dev] [frames, default 240]
set -euo pipefail
cd "$(dirname "$0")/../.."

build_dir="${1:-build/dev}"
frames="${2:-240}"
linux_bin="$build_dir/bench/capture/capture_encoder_bench"
windows_bin="$build_dir/windows/bench/capture/capture_encoder_bench.exe"
for bin in "$linux_bin" "$windows_bin"; do
  if [ ! -f "$bin" ]; then
    echo "missing $bin: build $build_dir with the benchmarks (and the Windows build) first" >&2
    exit 1
  fi
done
wine="$(command -v wine64 || command -v wine || echo /usr/lib/wine/wine64)"

linux_figures="$("$linux_bin" --writer "$frames")"
windows_figures="$(WINEPREFIX="${WINEPREFIX:-$PWD/$build_dir/wineprefix}" WINEDEBUG=-all \
  "$wine" "$windows_bin" --writer "$frames" | tr -d '\r')"
sed 's/^/linux./' <<<"$linux_figures"
sed 's/^/windows./' <<<"$windows_figures"
for screen in desktop scroll; do
  linux_ms="$(awk -v k="writer.$screen.cpu_per_frame:" '$1 == k { print $2 }' <<<"$linux_figures")"
  windows_ms="$(awk -v k="writer.$screen.cpu_per_frame:" '$1 == k { print $2 }' <<<"$windows_figures")"
  awk -v s="$screen" -v l="$linux_ms" -v w="$windows_ms" \
    'BEGIN { printf "writer.%s.wine_over_linux: %.2f x\n", s, w / l }'
done
