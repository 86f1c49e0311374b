#!/usr/bin/env bash
# The kubectl credential plug-in answering from a valid cached token, side by
# side with other credential plug-ins answering from their caches: mean wall
# time over N runs and peak memory. Usage: bench/authorize_bench.sh [build dir] [N]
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

# One measured run: wall seconds and peak KiB of the command.
measure() {
  local name="$1"; shift
  "$@" >/dev/null 2>&1 || { printf '%-28s not runnable here\n' "$name"; return; }
  local start end peak
  start=$(date +%s.%N)
  for _ in $(seq 1 "$runs"); do "$@" >/dev/null 2>&1; done
  end=$(date +%s.%N)
  /usr/bin/time -o "$work/peak" -f '%M' "$@" >/dev/null 2>&1 || true
  peak=$(tail -n1 "$work/peak")
  awk -v n="$name" -v s="$start" -v e="$end" -v r="$runs" -v p="$peak" \
    'BEGIN { printf "%-28s %8.2f ms/run  peak %6d KiB\n", n, (e - s) * 1000 / r, p }'
}

measure "tq alpha authorize" "$tq" --profile=bench alpha authorize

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
  measure "gke-gcloud-auth-plugin" gke-gcloud-auth-plugin
fi

# aws eks get-token signs a presigned request locally.
if command -v aws >/dev/null; then
  AWS_ACCESS_KEY_ID=AKIDBENCH AWS_SECRET_ACCESS_KEY=bench AWS_DEFAULT_REGION=us-east-1 \
    measure "aws eks get-token" aws eks get-token --cluster-name bench
fi
