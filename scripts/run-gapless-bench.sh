#!/usr/bin/env bash
# Gapless joins, ReplayGain's CPU cost and the playing row's timing in the real program under a
# virtual X server, against mpg123 playing the same album (bench/gapless_bench.py). Builds and
# measures the release program; with `--velmo PATH` it measures the build at PATH instead and
# builds nothing. Other arguments go to the benchmark.
set -euo pipefail
args=()
velmo=""
while (($#)); do
  if [[ "$1" == "--velmo" ]]; then
    (($# >= 2)) || { echo "run-gapless-bench: --velmo needs a path" >&2; exit 2; }
    # Made absolute here: the benchmark runs from the top of the checkout.
    velmo=$(realpath "$2")
    shift 2
  else
    args+=("$1")
    shift
  fi
done
cd "$(dirname "$0")/.."
if [[ -z "$velmo" ]]; then
  source scripts/bench-setup.sh
  velmo=build/release/bin/velmo
else
  scripts/install-deps.sh --bench
  export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-/tmp/velmo-pulse-$(id -u)}"
  mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
  scripts/start-sound-server.sh
fi
# Debian's interpreter, the one its numpy package is installed for.
exec /usr/bin/python3 bench/gapless_bench.py --velmo "$velmo" "${args[@]+"${args[@]}"}"
