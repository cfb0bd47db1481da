# shellcheck shell=bash
# Sourced by the benchmark commands. bench_setup installs what they need, builds the release
# program with the in-process benchmarks, and starts the sound server.

# Takes `OPTION PATH` out of the arguments that follow: each PATH, made absolute against the
# caller's folder (the benchmarks run from the top of the checkout), goes to bench_paths and
# every other argument to bench_args, in order.
bench_split_args() {
  local option=$1
  shift
  bench_paths=()
  bench_args=()
  while (($#)); do
    if [[ "$1" == "$option" ]]; then
      (($# >= 2)) || { echo "$(basename "$0" .sh): $option needs a path" >&2; exit 2; }
      bench_paths+=("$(realpath "$2")")
      shift 2
    else
      bench_args+=("$1")
      shift
    fi
  done
}

bench_sound_server() {
  export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-/tmp/velmo-pulse-$(id -u)}"
  mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
  scripts/start-sound-server.sh
}

bench_setup() {
  scripts/install-deps.sh --bench
  cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMO_TESTS=OFF -DVELMO_BENCH=ON >/dev/null
  cmake --build build/release
  bench_sound_server
}
