#!/usr/bin/env bash
# Whole-process timings of `pxk options` and `pxk detect` on the release build, side by side with
# `curl --version` in the same run: curl loads the same libraries as pxk (libcurl and what it
# brings), so the ratio shows what pxk adds to the start-up that any program linking them pays.
# Uses hyperfine when installed, else a loop.
#   bench/cli.sh            build, then measure
#   PXK_BENCH_RUNS=50 bench/cli.sh
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build >/dev/null
pxk=$PWD/build/release/pxk
curl=$(command -v curl)
runs=${PXK_BENCH_RUNS:-30}
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export PXK_HOME=$home

# detect's time is mostly that of `docker --version` and `python3 --version` (run side by side), so
# it is also measured with no tools on PATH and with the system's own tools only.
commands=("$curl --version" "$pxk options" "$pxk --json options" "$pxk detect" "$pxk --json detect"
  "env PATH=/nonexistent $pxk detect" "env PATH=/usr/local/bin:/usr/bin:/bin $pxk detect")
if command -v hyperfine >/dev/null; then
  hyperfine -N --warmup 3 --runs "$runs" "${commands[@]}"
  exit 0
fi

# Microseconds per run of one command line.
per_run() {
  local c=$1
  $c >/dev/null  # warm-up
  local start end
  start=$(date +%s%N)
  for _ in $(seq "$runs"); do $c >/dev/null; done
  end=$(date +%s%N)
  echo $(((end - start) / runs / 1000))
}

baseline=$(per_run "${commands[0]}")
echo "${commands[0]}: $baseline µs per run ($runs runs)"
for c in "${commands[@]:1}"; do
  us=$(per_run "$c")
  ratio=$(awk -v a="$us" -v b="$baseline" 'BEGIN { printf "%.2f", a / (b > 0 ? b : 1) }')
  echo "$c: $us µs per run = ${ratio}× curl --version ($runs runs)"
done
