#!/usr/bin/env bash
# The kubectl credential plug-in answering from a valid cached token, side by
# side with other credential plug-ins answering from their caches: median and
# mean wall time over N runs in five rounds, and peak memory.
# Usage: bench/authorize_bench.sh [build dir] [N]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/release}"
runs="${2:-50}"
tq="$(cd "$build" && pwd)/tq"
[ -x "$tq" ] || { echo "build tq in $build first" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export HOME="$work" TESSARY_CONFIG="$work/config"

b64url() { base64 -w0 | tr '+/' '-_' | tr -d '='; }
exp=$(( $(date +%s) + 86400 ))
token="$(printf '{"alg":"RS256","typ":"JWT"}' | b64url).$(printf '{"exp":%d,"preferred_username":"bench"}' "$exp" | b64url).c2ln"
cat >"$TESSARY_CONFIG" <<YAML
users:
  bench:
    identity:
      refresh-token: unused
      token: $token
current-profile: bench
profiles:
  bench:
    user: bench
    server: bench
servers:
  bench:
    server: http://127.0.0.1:9
version: v2.3.2
YAML

# Every command runs side by side in one hyperfine run (so the ratios share
# the machine's state), then once more under /usr/bin/time for peak memory.
names=() cmds=()
add() {
  local name="$1"; shift
  "$@" >/dev/null 2>&1 || { printf '%-28s not runnable here\n' "$name"; return; }
  names+=("$name")
  cmds+=("$(printf '%q ' "$@")")
}
peak() { /usr/bin/time -o "$work/peak" -f '%M' "$@" >/dev/null 2>&1 || true; tail -n1 "$work/peak"; }

add "tq alpha authorize" "$tq" --profile=bench alpha authorize

# gke-gcloud-auth-plugin answers from its cache file while the token is valid.
mkdir -p "$work/.kube"
cat >"$work/.kube/config" <<YAML
apiVersion: v1
kind: Config
current-context: bench
contexts:
- name: bench
  context: {cluster: bench, user: bench}
clusters:
- name: bench
  cluster: {server: https://127.0.0.1:9}
users:
- name: bench
  user: {}
YAML
expiry=$(date -u -d '+1 day' +%Y-%m-%dT%H:%M:%SZ)
cat >"$work/.kube/gke_gcloud_auth_plugin_cache" <<JSON
{"current_context":"bench","access_token":"ya29.bench","token_expiry":"$expiry","extra_args":""}
JSON
if command -v gke-gcloud-auth-plugin >/dev/null; then
  add "gke-gcloud-auth-plugin" gke-gcloud-auth-plugin
fi

# aws eks get-token signs a presigned request locally.
if command -v aws >/dev/null; then
  export AWS_ACCESS_KEY_ID=AKIDBENCH AWS_SECRET_ACCESS_KEY=bench AWS_DEFAULT_REGION=us-east-1
  add "aws eks get-token" aws eks get-token --cluster-name bench
fi

command -v hyperfine >/dev/null || { echo "hyperfine is needed (apt-get install hyperfine)" >&2; exit 1; }
args=()
for i in "${!names[@]}"; do args+=(-n "${names[$i]}" "${cmds[$i]}"); done
# Five rounds one after the other, pooled: the machine's pace drifts more
# between one command's runs and the next's than within a round.
rounds=5
each=$(( runs / rounds > 10 ? runs / rounds : 10 ))
for r in $(seq 1 "$rounds"); do
  hyperfine -N --warmup 3 --runs "$each" --style none --export-json "$work/h$r.json" "${args[@]}" >/dev/null
done
peaks=()
for i in "${!names[@]}"; do peaks+=("$(eval peak "${cmds[$i]}")"); done
python3 - "$rounds" "$work" "${peaks[@]}" <<'PY'
import json, statistics, sys
rounds, work, peaks = int(sys.argv[1]), sys.argv[2], sys.argv[3:]
times = {}
for r in range(1, rounds + 1):
    for res in json.load(open(f"{work}/h{r}.json"))["results"]:
        times.setdefault(res["command"], []).extend(res["times"])
names = list(times)
base = statistics.median(times[names[0]])
for name, p in zip(names, peaks):
    t = times[name]
    med = statistics.median(t)
    print(f'{name:<28} median {med*1000:8.2f} ms  mean {statistics.mean(t)*1000:8.2f} ms'
          f'  peak {int(p):6d} KiB  tq/this {base / med:.4f}  ({len(t)} runs)')
PY
