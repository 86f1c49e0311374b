#!/usr/bin/env bash
# Whole-process timings of the declarative commands against the local
# platform server: `tq apply -f` of 2,000 documents (creates, then the
# same files again, all "no changes") and `tq export --scope all` of 5,000
# objects, each with its peak resident memory.
# Usage: bench/declarative_bench.sh [build dir]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/release}"
tq="$build/tq"
server="$build/tq-platform-server"
[ -x "$tq" ] && [ -x "$server" ] || { echo "build tq and tq-platform-server in $build first" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (Debian package time)" >&2; exit 1; }

work="$(mktemp -d)"
pid=""
stop_server() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  pid=""
}
cleanup() {
  stop_server
  rm -rf "$work"
}
trap cleanup EXIT

# Starts a server over the seed file $1 and writes the configuration.
start_server() {
  : >"$work/server.log"
  "$server" --port 0 ${1:+--seed "$1"} --token bench-token >"$work/server.log" 2>&1 &
  pid=$!
  url=""
  for _ in $(seq 1 200); do
    url="$(sed -n 's/^listening on //p' "$work/server.log" | head -n1)"
    [ -n "$url" ] && break
    sleep 0.05
  done
  [ -n "$url" ] || { echo "server did not start" >&2; exit 1; }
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
}

export HOME="$work" TESSARY_CONFIG="$work/config"

# Runs the command and prints its wall time and peak memory.
measure() {
  local label="$1"
  shift
  /usr/bin/time -v "$@" >"$work/out.log" 2>"$work/time.log" || {
    tail -n 20 "$work/out.log" "$work/time.log" >&2
    exit 1
  }
  local wall rss
  wall="$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$work/time.log")"
  rss="$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time.log")"
  printf '%-40s %10s wall  %6.1f MB peak RSS\n' "$label" "$wall" "$(awk -v k="$rss" 'BEGIN { print k / 1024 }')"
}

# 2,000 documents in 20 files: one workspace, clusters in it, and plans.
mkdir -p "$work/set"
{
  printf 'apiVersion: org.corvane.io/v2beta1\nkind: Workspace\nmetadata:\n  name: bench\nspec:\n  summary: Bench\n'
} >"$work/set/000-workspace.yaml"
for f in $(seq 1 20); do
  for i in $(seq 1 100); do
    n=$(((f - 1) * 100 + i))
    [ "$n" -ge 2000 ] && break
    [ "$i" -gt 1 ] && printf -- '---\n'
    if [ $((n % 2)) -eq 0 ]; then
      printf 'apiVersion: compute.corvane.io/v2beta1\nkind: Cluster\nmetadata:\n  name: c%d\n  namespace: ws-bench\n  labels:\n    tier: t%d\nspec:\n  provider: EKS\n  region: eu-west-1\n' "$n" "$((n % 7))"
    else
      printf 'apiVersion: compute.corvane.io/v2beta1\nkind: ClusterPlan\nmetadata:\n  name: p%d\nspec:\n  summary: Plan %d\n  template:\n    region: eu-west-1\n' "$n" "$n"
    fi
  done >"$work/set/$(printf '%03d' "$f").yaml"
done

start_server ""
measure "tq apply -f (2,000 documents, create)" "$tq" apply -f "$work/set"
measure "tq apply -f (2,000 documents, again)" "$tq" apply -f "$work/set"
stop_server

# 5,000 objects: clusters in 10 workspaces and platform-wide plans.
{
  printf '{"items":['
  for w in $(seq 1 10); do
    printf '{"apiVersion":"org.corvane.io/v2beta1","kind":"Workspace","metadata":{"name":"w%d"}},' "$w"
  done
  for i in $(seq 1 4990); do
    [ "$i" -gt 1 ] && printf ','
    if [ $((i % 5)) -eq 0 ]; then
      printf '{"apiVersion":"compute.corvane.io/v2beta1","kind":"ClusterPlan","metadata":{"name":"p%d","annotations":{"corvane.io/revision":"1"}},"spec":{"summary":"Plan"}}' "$i"
    else
      printf '{"apiVersion":"compute.corvane.io/v2beta1","kind":"Cluster","metadata":{"name":"c%d","namespace":"ws-w%d","labels":{"corvane.io/ownedBy":"ci"}},"spec":{"provider":"EKS"},"status":{"status":"Success"}}' "$i" "$((i % 10 + 1))"
    fi
  done
  printf ']}\n'
} >"$work/seed.json"
start_server "$work/seed.json"
measure "tq export --scope all (5,000 objects)" "$tq" export --scope all -p "$work/tree"
printf '%-40s %10s files\n' "  written" "$(find "$work/tree" -type f | wc -l)"
