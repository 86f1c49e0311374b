#!/usr/bin/env bash
# `tq install --in-cluster --non-interactive` into a fresh fake cluster whose
# workloads are ready at once, the platform's API and portal served by the
# local platform server behind a CONNECT proxy: the median wall time of N
# runs and the share spent deploying the platform chart.
# Usage: bench/install_incluster_bench.sh [build dir] [N]
# (build dir configured with -DCMAKE_BUILD_TYPE=Release -DTQ_BENCH=ON, targets
# tq and tq-incluster-bench)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/release}"
runs="${2:-5}"
for b in tq tq-incluster-bench; do
  [ -x "$build/$b" ] || { echo "build $b in $build first" >&2; exit 1; }
done
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
HOME="$home" "$build/tq-incluster-bench" "$(cd "$build" && pwd)/tq" "$runs"
