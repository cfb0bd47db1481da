#!/usr/bin/env bash
# The tag page in the real program under a virtual X server: a step onto a track with a cover
# against one with only an ID3v1 tag, and the memory of 1,000 covers shown one after another
# (bench/tagpage_bench.py). Builds and measures the release program; with `--velmo PATH` it
# measures the build at PATH instead and builds nothing. Other arguments go to the benchmark.
set -euo pipefail
# shellcheck source=scripts/bench-setup.sh
source "$(dirname "$0")/bench-setup.sh"
bench_split_args --velmo "$@"
cd "$(dirname "$0")/.."
if ((${#bench_paths[@]})); then
  velmo=${bench_paths[-1]}
  scripts/install-deps.sh --bench
  bench_sound_server
else
  bench_setup
  velmo=build/release/bin/velmo
fi
exec python3 bench/tagpage_bench.py --velmo "$velmo" "${bench_args[@]+"${bench_args[@]}"}"
