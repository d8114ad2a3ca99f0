#!/usr/bin/env bash
# What sound costs a recording and how well it keeps to the picture: the recorder's processor
# time per recorded minute with both sound sources against the video alone, and one long
# recording in which a window flashes while a chirp plays at 0, 5 and 10 minutes, each on a
# private X display and sound server.
# Usage: bench/capture/run_sound_bench.sh [build folder, default build/dev]
#        [cpu seconds, default 60] [sync seconds, default 605]
set -euo pipefail
cd "$(dirname "$0")/../.."

build_dir="${1:-build/dev}"
cpu_seconds="${2:-60}"
sync_seconds="${3:-605}"
bin="$build_dir/bench/capture/capture_sound_bench"
if [ ! -x "$bin" ]; then
  echo "missing $bin: build the target capture_sound_bench first" >&2
  exit 1
fi
scripts/with-display "$bin" cpu "$cpu_seconds"
scripts/with-display "$bin" sync "$sync_seconds"
