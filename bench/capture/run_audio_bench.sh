#!/usr/bin/env bash
# The processor time sound capture costs: the recorder's process (capture_audio_bench) and
# the PulseAudio server's share while both sources record, on a private server with null
# devices and noise playing into the default output, against the same server idle with the
# same noise playing and nobody recording.
# Usage: bench/capture/run_audio_bench.sh [build folder, default build/dev] [seconds, default 20]
set -euo pipefail
cd "$(dirname "$0")/../.."

build_dir="${1:-build/dev}"
seconds="${2:-20}"
bin="$build_dir/bench/capture/capture_audio_bench"
if [ ! -x "$bin" ]; then
  echo "missing $bin: build the target capture_audio_bench first" >&2
  exit 1
fi

dir="$(mktemp -d)"
mkdir -p "$dir/home" "$dir/run"
cleanup() {
  [ -n "${player:-}" ] && kill "$player" 2>/dev/null || true
  [ -n "${player2:-}" ] && kill "$player2" 2>/dev/null || true
  [ -n "${server:-}" ] && kill "$server" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT

HOME="$dir/home" XDG_CONFIG_HOME="$dir/home" XDG_RUNTIME_DIR="$dir/run" \
  PULSE_RUNTIME_PATH="$dir/run" pulseaudio -n --daemonize=no --exit-idle-time=-1 \
  --use-pid-file=no --log-target=stderr --log-level=error \
  -L "module-native-protocol-unix auth-anonymous=1 socket=$dir/native" \
  -L "module-null-sink sink_name=out" -L "module-null-sink sink_name=mic_feed" \
  -L "module-remap-source master=mic_feed.monitor source_name=virtmic" 2>"$dir/server.log" &
server=$!
export PULSE_SERVER="unix:$dir/native"
for _ in $(seq 100); do
  pactl info >/dev/null 2>&1 && break
  sleep 0.1
done
pactl set-default-source virtmic
pactl set-default-sink out
# Something to record: noise at a steady rate into both outputs (the default one, and the
# one that feeds the virtual microphone), with a short buffer as a call or a video player
# keeps: the null devices hand over what nobody listens to closely in long bursts.
pacat --raw --format=s16le --rate=48000 --channels=2 --latency-msec=20 </dev/urandom &
player=$!
pacat --raw --format=s16le --rate=48000 --channels=2 --latency-msec=20 --device=mic_feed \
  </dev/urandom &
player2=$!

# Processor time of the server in ms, from /proc (utime + stime in clock ticks).
server_cpu_ms() {
  awk -v hz="$(getconf CLK_TCK)" '{ print ($14 + $15) * 1000 / hz }' "/proc/$server/stat"
}

sleep 1
idle_start="$(server_cpu_ms)"
sleep "$seconds"
idle_ms="$(awk -v a="$idle_start" -v b="$(server_cpu_ms)" 'BEGIN { print b - a }')"

busy_start="$(server_cpu_ms)"
"$bin" "$seconds"
busy_ms="$(awk -v a="$busy_start" -v b="$(server_cpu_ms)" 'BEGIN { print b - a }')"

awk -v idle="$idle_ms" -v busy="$busy_ms" -v s="$seconds" 'BEGIN {
  printf "audio.server.playing_only.cpu_per_minute: %.1f ms\n", idle / s * 60
  printf "audio.server.recording_both.cpu_per_minute: %.1f ms\n", busy / s * 60
  printf "audio.server.added_by_capture.cpu_per_minute: %.1f ms\n", (busy - idle) / s * 60
}'
