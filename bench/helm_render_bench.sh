#!/usr/bin/env bash
# Whole-process render of the largest corpus chart: ours against the
# reference chart tool's `template`, mean wall time over N runs and peak
# memory.  Usage: bench/helm_render_bench.sh BUILD_DIR [N]
set -euo pipefail
build="${1:?build directory with tq_helm_render}"
n="${2:-20}"
root="$(cd "$(dirname "$0")/.." && pwd)"
chart="$root/lib/helm/testdata/charts/shop"
helm="${TQ_HELM:-$HOME/.cache/tq/helm-3.17.1/helm}"
[ -x "$helm" ] || { echo "no chart oracle: run scripts/setup or set TQ_HELM"; exit 0; }
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
run() {  # label, command...
  local label="$1"; shift
  local start end rss
  start=$(date +%s%N)
  for ((i = 0; i < n; i++)); do "$@" >/dev/null; done
  end=$(date +%s%N)
  rss=$(/usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1)
  echo "$label: $(((end - start) / n / 1000)) us per render, peak ${rss} KiB"
}
run "ours" "$build/tq_helm_render" "$chart" rel ns
run "reference" env HOME="$home" XDG_CACHE_HOME="$home" XDG_CONFIG_HOME="$home" \
  XDG_DATA_HOME="$home" "$helm" template rel "$chart" --namespace ns --include-crds
