#!/usr/bin/env bash
# Gapless joins, ReplayGain's CPU cost and the playing row's timing in the real program under a
# virtual X server, against mpg123 playing the same album (bench/gapless_bench.py). Builds and
# measures the release program; with `--velmo PATH` it measures the build at PATH instead and
# builds nothing. Other arguments go to the benchmark.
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
# Debian's interpreter, the one its numpy package is installed for.
exec /usr/bin/python3 bench/gapless_bench.py --velmo "$velmo" "${bench_args[@]+"${bench_args[@]}"}"
