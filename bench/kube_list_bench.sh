#!/usr/bin/env bash
# Listing 5,000 ConfigMaps from the fake API server: lib/kube against
# `kubectl get cm -o json`, with peak memory. Usage:
#   bench/kube_list_bench.sh [build dir] [count] [runs]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/release}"
[ -x "$build/tq-kube-bench" ] || { echo "build tq-kube-bench in $build first" >&2; exit 1; }
command -v kubectl >/dev/null || { echo "kubectl not found" >&2; exit 1; }
HOME="$(mktemp -d)" exec "$build/tq-kube-bench" "${2:-5000}" "${3:-5}"
