#!/usr/bin/env bash
# Whole-process timings: `tq version` (start-up alone) and `tq get` of 5,000
# objects from the local platform server. Usage: bench/startup_bench.sh [build dir]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/release}"
tq="$build/tq"
server="$build/tq-platform-server"
[ -x "$tq" ] && [ -x "$server" ] || { echo "build tq and tq-platform-server in $build first" >&2; exit 1; }

work="$(mktemp -d)"
pid=""
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

{
  printf '{"items":[{"apiVersion":"org.corvane.io/v2beta1","kind":"Workspace","metadata":{"name":"bench"}}'
  for i in $(seq 1 5000); do
    printf ',{"apiVersion":"compute.corvane.io/v2beta1","kind":"Cluster","metadata":{"name":"c%d","namespace":"ws-bench"},"spec":{"kind":"EKS"},"status":{"status":"Success"}}' "$i"
  done
  printf ']}\n'
} >"$work/seed.json"

"$server" --port 0 --seed "$work/seed.json" --token bench-token >"$work/server.log" 2>&1 &
pid=$!
url=""
for _ in $(seq 1 200); do
  url="$(sed -n 's/^listening on //p' "$work/server.log" | head -n1)"
  [ -n "$url" ] && break
  sleep 0.05
done
[ -n "$url" ] || { echo "server did not start" >&2; exit 1; }

export HOME="$work" TESSARY_CONFIG="$work/config"
cat >"$TESSARY_CONFIG" <<YAML
users:
  bench:
    token: bench-token
current-profile: bench
profiles:
  bench:
    user: bench
    server: bench
servers:
  bench:
    server: $url
YAML

time_it() {
  local label="$1" runs="$2"
  shift 2
  local start end
  start=$(date +%s%N)
  for _ in $(seq 1 "$runs"); do "$@" >/dev/null; done
  end=$(date +%s%N)
  printf '%-32s %8.1f ms per run (%d runs)\n' "$label" "$(awk -v d="$((end - start))" -v n="$runs" 'BEGIN { print d / n / 1000000 }')" "$runs"
}

time_it "tq version" 20 "$tq" version
time_it "tq get clusters (5,000)" 5 "$tq" get clusters -w bench
time_it "tq get clusters -o json (5,000)" 5 "$tq" get clusters -w bench -o json
