#!/usr/bin/env bash
# Whole-process timings of `pxk options` and `pxk detect` on the release build (targets on Linux:
# options under 10 ms, detect under 50 ms per run). Uses hyperfine when installed, else a loop.
#   bench/cli.sh            build, then measure
#   PXK_BENCH_RUNS=50 bench/cli.sh
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build >/dev/null
pxk=$PWD/build/release/pxk
runs=${PXK_BENCH_RUNS:-30}
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export PXK_HOME=$home

# detect's time is mostly that of `docker --version` and `python3 --version` (run side by side), so
# it is also measured with no tools on PATH and with the system's own tools only.
commands=("$pxk options" "$pxk --json options" "$pxk detect" "$pxk --json detect"
  "env PATH=/nonexistent $pxk detect" "env PATH=/usr/local/bin:/usr/bin:/bin $pxk detect")
if command -v hyperfine >/dev/null; then
  hyperfine -N --warmup 3 --runs "$runs" "${commands[@]}"
else
  for c in "${commands[@]}"; do
    $c >/dev/null  # warm-up
    start=$(date +%s%N)
    for _ in $(seq "$runs"); do $c >/dev/null; done
    end=$(date +%s%N)
    echo "$c: $(( (end - start) / runs / 1000 )) µs per run ($runs runs)"
  done
fi
