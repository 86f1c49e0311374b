#!/usr/bin/env bash
# `tq setup cloudaccessconfig <name> --apply` for an AWS account against the
# AWS emulator (moto_server) and the local platform server: wall time and
# request counts (platform, AWS) of a first run and of an unchanged re-run.
# Usage: bench/cloudaccess_setup_bench.sh [build dir]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/release}"
tq="$build/tq"
server="$build/tq-platform-server"
[ -x "$tq" ] && [ -x "$server" ] || { echo "build tq and tq-platform-server in $build first" >&2; exit 1; }
command -v moto_server >/dev/null || { echo "needs moto_server on PATH" >&2; exit 1; }

work="$(mktemp -d)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
moto_server -H 127.0.0.1 -p "$port" >"$work/moto.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 200); do
  curl -sf "http://127.0.0.1:$port/moto-api/" >/dev/null 2>&1 && break
  sleep 0.05
done

# The account's roles: four platform roles with one permission document each.
roles=""
for r in ClusterManager NetworkManager DNSZoneManager RegistryManager; do
  doc="{\\\"Version\\\":\\\"2012-10-17\\\",\\\"Statement\\\":[{\\\"Effect\\\":\\\"Allow\\\",\\\"Action\\\":\\\"ec2:Describe*\\\",\\\"Resource\\\":\\\"*\\\"}]}"
  roles="$roles${roles:+,}{\"name\":\"$r\",\"role\":\"$r\",\"permissions\":{\"$r\":\"$doc\"},\"feature\":[\"Provisioning\"]}"
done
cat >"$work/seed.json" <<JSON
{"objects": [
 {"apiVersion":"cloudaccess.corvane.io/v2beta1","kind":"CloudIdentity",
  "metadata":{"name":"cloudidentity-aws","namespace":"ws-admin"},
  "spec":{"name":"cloudidentity-aws","cloud":"aws"},
  "status":{"status":"Success","identity":"arn:aws:iam::123456789012:role/tq-platform"}},
 {"apiVersion":"cloudaccess.corvane.io/v2beta1","kind":"CloudAccessConfig",
  "metadata":{"name":"aws-prod","namespace":"ws-proj"},
  "spec":{"name":"aws-prod","cloud":"aws","identifier":"123456789012","stage":"prod",
          "defaultRegion":"eu-west-2"},
  "status":{"status":"ActionRequired"}}],
 "cloudaccess": {"meta": {"aws": {"name":"aws","accountRoles":[$roles],
   "sharedFeatures":[{"feature":"Provisioning","description":"networks and clusters"}]}}}}
JSON

"$server" --port 0 --seed "$work/seed.json" --token bench-token >"$work/server.log" 2>&1 &
pids+=($!)
url=""
for _ in $(seq 1 200); do
  url="$(sed -n 's/^listening on //p' "$work/server.log" | head -n1)"
  [ -n "$url" ] && break
  sleep 0.05
done
[ -n "$url" ] || { echo "platform server did not start" >&2; exit 1; }
cat >"$work/config" <<YAML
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
export HOME="$work" TESSARY_CONFIG="$work/config"
export AWS_ENDPOINT_URL="http://127.0.0.1:$port" AWS_ACCESS_KEY_ID=AKIAFAKE AWS_SECRET_ACCESS_KEY=fake
export AWS_REGION=eu-west-2 AWS_EC2_METADATA_DISABLED=true

platform_count() {
  curl -sf -H "Authorization: Bearer bench-token" "$url/_admin/requests" |
    python3 -c 'import json,sys; print(len(json.load(sys.stdin)))'
}
aws_count() { grep -c '" 200 \|" 40[0-9] ' "$work/moto.log" || true; }

run() {
  local label="$1"
  curl -sf -X DELETE -H "Authorization: Bearer bench-token" "$url/_admin/requests" >/dev/null
  local before_aws after_aws start end
  before_aws="$(aws_count)"
  start="$(date +%s.%N)"
  "$tq" setup cloudaccessconfig aws-prod --apply -w proj --feature Provisioning >"$work/out.log" 2>&1 || {
    tail -n 20 "$work/out.log" >&2
    exit 1
  }
  end="$(date +%s.%N)"
  grep -q "SUCCESS - All required roles are created" "$work/out.log" || { cat "$work/out.log" >&2; exit 1; }
  after_aws="$(aws_count)"
  printf '%-18s %8.3f s wall  %4s platform requests  %4s AWS requests\n' "$label" \
    "$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')" "$(platform_count)" \
    "$((after_aws - before_aws))"
}

run "first run"
run "unchanged re-run"
