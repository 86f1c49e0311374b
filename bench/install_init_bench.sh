#!/usr/bin/env bash
# `tq install --init-only --non-interactive --no-dns-check` over the scripted
# clouds of tq-fakeclouds: the median wall time of N runs (each from fresh
# installation files), with the fastest and slowest.
# Usage: bench/install_init_bench.sh [build dir] [N]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/release}"
runs="${2:-10}"
bin="$(cd "$build" && pwd)/tq-fakeclouds"
[ -x "$bin" ] || { echo "build tq-fakeclouds in $build first" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export HOME="$work" TESSARY_CONFIG="$work/config" TQ_FAKECLOUDS="$work/fakeclouds.json"
echo '{"addresses": {"203.0.113.10": "eipalloc-1", "198.51.100.7": "eipalloc-2"}}' >"$TQ_FAKECLOUDS"

times=()
for _ in $(seq "$runs"); do
  rm -f "$work/tq-install.yaml" "$work/tq-install-secrets.yaml"
  start=$(date +%s%N)
  (cd "$work" && "$bin" install --init-only --non-interactive --no-dns-check --cloud aws \
    --cluster-name tessary --region eu-west-2 >/dev/null)
  end=$(date +%s%N)
  times+=($(( (end - start) / 1000 )))
done
sorted=($(printf '%s\n' "${times[@]}" | sort -n))
n=${#sorted[@]}
if (( n % 2 )); then
  median=${sorted[$((n / 2))]}
else
  median=$(( (sorted[n / 2 - 1] + sorted[n / 2]) / 2 ))
fi
printf 'install --init-only: median %d.%03d ms over %d runs (min %d.%03d, max %d.%03d)\n' \
  $((median / 1000)) $((median % 1000)) "$n" $((sorted[0] / 1000)) $((sorted[0] % 1000)) \
  $((sorted[n - 1] / 1000)) $((sorted[n - 1] % 1000))
