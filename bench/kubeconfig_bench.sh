#!/usr/bin/env bash
# Merging one cluster into a large kubeconfig (2,000 entries, about 5 MB):
# `tq kubeconfig -c` against the local platform server, next to kubectl
# adding a context to the same file. Mean wall time and peak memory.
# Usage: bench/kubeconfig_bench.sh [build dir] [N]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/release}"
runs="${2:-10}"
tq="$(cd "$build" && pwd)/tq"
server="$(cd "$build" && pwd)/tq-platform-server"
[ -x "$tq" ] && [ -x "$server" ] || { echo "build tq and tq-platform-server in $build first" >&2; exit 1; }
command -v kubectl >/dev/null || { echo "kubectl is needed" >&2; exit 1; }

work="$(mktemp -d)"
pid=""
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
[ -n "${TQ_BENCH_KEEP:-}" ] && trap - EXIT
export HOME="$work" TESSARY_CONFIG="$work/config" KUBECONFIG="$work/kubeconfig"

# 2,000 entries of each list with a 2 KB certificate each: about 5 MB.
python3 - "$KUBECONFIG" <<'PY'
import base64, sys
ca = base64.b64encode(b"x" * 1500).decode()
with open(sys.argv[1], "w") as f:
    f.write("apiVersion: v1\nkind: Config\nclusters:\n")
    for i in range(2000):
        f.write(f"- name: c{i}\n  cluster:\n    server: https://c{i}.example:6443\n    certificate-authority-data: {ca}\n")
    f.write("contexts:\n")
    for i in range(2000):
        f.write(f"- name: ctx{i}\n  context:\n    cluster: c{i}\n    user: u{i}\n    namespace: ns{i}\n")
    f.write("users:\n")
    for i in range(2000):
        f.write(f"- name: u{i}\n  user:\n    token: {'t' * 400}\n")
    f.write("current-context: ctx0\npreferences: {}\n")
PY
ls -l "$KUBECONFIG" | awk '{ printf "kubeconfig: %.1f MB\n", $5 / 1048576 }'

cat >"$work/seed.json" <<JSON
{"items":[{"apiVersion":"compute.corvane.io/v2beta1","kind":"Cluster","metadata":{"name":"bench","namespace":"ws-bench"},"spec":{"kind":"EKS"},"status":{"status":"Success","authProxyEndpoint":"127.0.0.1:6443"}}]}
JSON
b64url() { base64 -w0 | tr '+/' '-_' | tr -d '='; }
exp=$(( $(date +%s) + 86400 ))
token="$(printf '{"alg":"RS256","typ":"JWT"}' | b64url).$(printf '{"exp":%d,"preferred_username":"bench"}' "$exp" | b64url).c2ln"
"$server" --port 0 --seed "$work/seed.json" --token "$token" >"$work/server.log" 2>&1 &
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
    identity:
      token: $token
current-profile: bench
profiles:
  bench:
    user: bench
    server: bench
    workspace: bench
servers:
  bench:
    server: $url
version: v2.3.2
YAML

# Both commands side by side in one hyperfine run, then once each under
# /usr/bin/time for peak memory.
command -v hyperfine >/dev/null || { echo "hyperfine is needed (apt-get install hyperfine)" >&2; exit 1; }
"$tq" kubeconfig -c bench -p >/dev/null 2>&1 || { echo "tq kubeconfig failed" >&2; "$tq" kubeconfig -c bench -p; exit 1; }
tq_cmd="$(printf '%q ' "$tq") kubeconfig -c bench -p"
kubectl_cmd="kubectl config set-context bench-ctx --cluster=bench --user=bench"
hyperfine -N --warmup 2 --min-runs "$runs" --style none --export-json "$work/h.json" \
  -n "tq kubeconfig -c bench" "$tq_cmd" -n "kubectl config set-context" "$kubectl_cmd" >/dev/null
peak() { /usr/bin/time -o "$work/peak" -f '%M' "$@" >/dev/null 2>&1 || true; tail -n1 "$work/peak"; }
python3 - "$work/h.json" "$(eval peak "$tq_cmd")" "$(eval peak "$kubectl_cmd")" <<'PY'
import json, sys
runs = json.load(open(sys.argv[1]))["results"]
base = runs[0]["median"]
for r, p in zip(runs, sys.argv[2:]):
    print(f'{r["command"]:<28} median {r["median"]*1000:8.1f} ms  mean {r["mean"]*1000:8.1f} ms'
          f'  peak {int(p):7d} KiB  tq/this {base / r["median"]:.3f}')
PY
