#!/usr/bin/env bash
# Measures how fast the editor's video opens and seeks a recording that stayed fragmented
# against one rewritten with an index, and what the rewrite costs for a long take.
# Usage: bench/editor/run_seek_bench.sh [build folder, default build/release]
# VELTRANO_SEEK_MINUTES picks the take lengths (default "10,60"; an hour needs about 20 GB
# of free space in the temporary folder for the three copies).
# The same set-up as the editor benchmark: it builds the editor and the studio server.
VELTRANO_EDITOR_BENCH_SCRIPT=seek_bench.mjs exec "$(dirname "$0")/run_editor_bench.sh" "$@"
