#!/usr/bin/env bash
# Playing a file and a station in the real program under a virtual X server, against mpg123 on
# the same sources (bench/player_bench.py). Builds the release program and measures it; with
# `--before PATH` it measures the build at PATH as well, by turns with the release program, and
# gives the release program's figures as ratios to it. Other arguments go to the benchmark.
set -euo pipefail
# shellcheck source=scripts/bench-setup.sh
source "$(dirname "$0")/bench-setup.sh"
bench_split_args --before "$@"
cd "$(dirname "$0")/.."
builds=()
for path in "${bench_paths[@]+"${bench_paths[@]}"}"; do
  builds+=(--velmo "before=$path")
done
if ((${#builds[@]})); then
  builds+=(--velmo after=build/release/bin/velmo)
else
  builds+=(--velmo velmo=build/release/bin/velmo)
fi
scripts/install-deps.sh --test
bench_setup
radio_dir=$(mktemp -d /tmp/velmo-radio.XXXXXX)
trap 'scripts/start-radio-server.sh --stop "$radio_dir"' EXIT
scripts/start-radio-server.sh "$radio_dir"
VELMO_TEST_RADIO=$(cat "$radio_dir/url") python3 bench/player_bench.py "${builds[@]}" \
  "${bench_args[@]+"${bench_args[@]}"}"
