#!/usr/bin/env bash
# The session cards' pictures: 300 sessions' pictures shown after the list's first paint, and
# the making of one, in Chromium against the real workflow and studio server.
# Usage: bench/app/run_poster_bench.sh [build folder, default build/dev]
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:-build/dev}"
for needed in "$build/tests/web/app_harness" "$build/tests/web/studio_fixture_server" "$build/app/data/studio_dist/index.html"; do
  if [ ! -e "$needed" ]; then
    echo "run_poster_bench: $needed is missing (build app_harness, studio_fixture_server and studio_editor)" >&2
    exit 1
  fi
done
export VELTRANO_APP_HARNESS="$PWD/$build/tests/web/app_harness"
export VELTRANO_FIXTURE_SERVER="$PWD/$build/tests/web/studio_fixture_server"
export VELTRANO_STUDIO_DIST="$PWD/$build/app/data/studio_dist"
exec node bench/app/poster_bench.mjs
