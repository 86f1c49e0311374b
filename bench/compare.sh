#!/usr/bin/env bash
# tq side by side with its peers, in one run on this machine: medians of
# hyperfine and peak memory from /usr/bin/time, printed with the ratios the
# start-up and streaming work is judged by.
#   start-up:  tq version, tq __complete get '' against kubectl version
#              --client and gke-gcloud-auth-plugin --version
#   listings:  tq get clusters (table, -o json, -o yaml) of a 5,000-object
#              list of about 6 MB against curl fetching the same bytes,
#              the Go reference converter on them (for -o yaml) and kubectl
#              get configmaps of a list of the same size
#   manifests: YAML to JSON of a 10 MB document, against the Go converter
# The list comes from the local platform server (tq-platform-server); a
# small stand-in then serves its bytes and, for kubectl, the discovery
# documents and a ConfigMap list, so that the server's own time stays out
# of the figures.
# Usage: bench/compare.sh [build dir] [runs]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/release}"
runs="${2:-20}"
tq="$(cd "$build" && pwd)/tq"
server="$(cd "$build" && pwd)/tq-platform-server"
[ -x "$tq" ] && [ -x "$server" ] || { echo "build tq and tq-platform-server in $build first" >&2; exit 1; }
for tool in hyperfine curl python3 go /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "compare: needs $tool" >&2; exit 1; }
done

work="$(mktemp -d)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# Waits for "listening on URL" in a log and prints the URL.
listening() {
  local url=""
  for _ in $(seq 1 200); do
    url="$(sed -n 's/^listening on //p' "$1" | head -n1)"
    [ -n "$url" ] && { echo "$url"; return; }
    sleep 0.05
  done
  echo "compare: a server did not start ($1)" >&2
  exit 1
}

# The seed: 5,000 clusters of about 1.2 KB each, and ConfigMaps of the same size.
python3 - "$work" <<'PY'
import json, sys
work = sys.argv[1]
ws = "dev"
items = [{"apiVersion": "org.corvane.io/v2beta1", "kind": "Workspace", "metadata": {"name": ws}}]
cms = []
for i in range(5000):
    items.append({
        "apiVersion": "compute.corvane.io/v2beta1", "kind": "Cluster",
        "metadata": {"name": "cluster-%05d" % i, "namespace": "ws-" + ws,
                     "creationTimestamp": "2026-01-%02dT10:%02d:00Z" % (1 + i % 28, i % 60),
                     "uid": "6f1c%04x-9a2b-4c3d-8e5f-%012x" % (i % 65536, i * 7919),
                     "labels": {"corvane.io/owner": "team-%d" % (i % 17),
                                "tier": "prod" if i % 3 else "dev", "region": "eu-west-%d" % (1 + i % 3)},
                     "annotations": {"corvane.io/uniqueName": "%s-cluster-%05d" % (ws, i),
                                     "corvane.io/description": "Cluster number %d\nsecond line" % i}},
        "spec": {"kind": "EKS" if i % 2 else "AKS", "plan": "eks-development",
                 "provider": {"name": "aws-%d" % (i % 5), "namespace": "ws-" + ws, "kind": "EKSCredentials",
                              "group": "aws.compute.corvane.io", "version": "v1alpha1"},
                 "allocation": {"type": "workspaces" if i % 4 == 0 else "none"},
                 "configuration": {"nodeGroups": [{"name": "compute", "desiredSize": 2 + i % 3, "minSize": 1,
                                                   "maxSize": 10, "instanceType": "t3.large", "diskSize": 40,
                                                   "enableAutoscaler": True}],
                                   "region": "eu-west-2", "version": "1.29", "privateNetwork": False,
                                   "subnets": ["10.0.%d.0/24" % (i % 256), "10.1.%d.0/24" % (i % 256)],
                                   "ratio": 0.25}},
        "status": {"status": "Success" if i % 7 else "Pending", "message": "The cluster has been provisioned",
                   "authProxyEndpoint": "https://c%05d.proxy.example.com" % i,
                   "conditions": [{"type": "Ready", "status": "True",
                                   "lastTransitionTime": "2026-01-02T10:00:00Z", "observedGeneration": 3}]}})
    cms.append({"apiVersion": "v1", "kind": "ConfigMap",
                "metadata": {"name": "config-%05d" % i, "namespace": "default",
                             "uid": "6f1c%04x-9a2b-4c3d-8e5f-%012x" % (i % 65536, i * 7919),
                             "resourceVersion": str(1000 + i),
                             "creationTimestamp": "2026-01-02T10:00:00Z",
                             "labels": {"team": "team-%d" % (i % 17), "tier": "prod"}},
                "data": {"settings.yaml": "region: eu-west-2\nreplicas: 3\n" + "x" * 700,
                         "note": "Config number %d" % i}})
with open(work + "/seed.json", "w") as f:
    json.dump({"items": items}, f, separators=(",", ":"))
with open(work + "/configmaps.json", "w") as f:
    json.dump({"kind": "ConfigMapList", "apiVersion": "v1", "metadata": {"resourceVersion": "9999"},
               "items": cms}, f, separators=(",", ":"))
PY

# The platform server's own answer, then served as fixed bytes.
"$server" --port 0 --seed "$work/seed.json" --token bench-token >"$work/platform.log" 2>&1 &
pids+=($!)
platform="$(listening "$work/platform.log")"
curl -sf -H 'Authorization: Bearer bench-token' "$platform/api/v1alpha1/workspaces/dev/clusters" \
  >"$work/list.json"
python3 bench/compare/standin.py "$work/list.json" "$work/configmaps.json" >"$work/standin.log" 2>&1 &
pids+=($!)
url="$(listening "$work/standin.log")"

export HOME="$work/home" TESSARY_CONFIG="$work/home/.tessary/config" KUBECONFIG="$work/home/.kube/config"
mkdir -p "$HOME/.tessary" "$HOME/.kube"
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
cat >"$KUBECONFIG" <<YAML
apiVersion: v1
kind: Config
current-context: bench
contexts:
- name: bench
  context: {cluster: bench, user: bench, namespace: default}
clusters:
- name: bench
  cluster: {server: "$url"}
users:
- name: bench
  user: {token: bench-token}
YAML

# The Go reference converter, built offline from Debian's Go libraries.
mkdir -p "$work/gopath/src/goconvert"
cp bench/compare/goconvert/main.go "$work/gopath/src/goconvert/"
goconvert=""
if (cd "$work/gopath/src/goconvert" && GO111MODULE=off GOFLAGS= GOCACHE="$work/gocache" \
  GOPATH="/usr/share/gocode:$work/gopath" go build -o "$work/goconvert" . 2>"$work/go.log"); then
  goconvert="$work/goconvert"
fi

# The 10 MB manifest: the list's shape as YAML.
python3 - "$work" <<'PY'
import sys
work = sys.argv[1]
out = []
size = 0
i = 0
while size < 10 << 20:
    doc = ("- apiVersion: compute.example/v1\n  kind: Cluster\n  metadata:\n"
           "    annotations:\n      note: |-\n        line one\n        line two\n"
           "    labels:\n      team: a\n      tier: \"%d\"\n    name: cluster-%d\n"
           "  spec:\n    enabled: true\n    ports:\n    - name: https\n      port: 443\n"
           "    - name: http\n      port: 80\n    ratio: 0.25\n    replicas: 3\n"
           "    zones:\n    - eu-1a\n    - eu-1b\n    - \"on\"\n") % (i, i)
    out.append(doc)
    size += len(doc)
    i += 1
with open(work + "/manifest.yaml", "w") as f:
    f.write("".join(out))
PY

declare -A median
# Runs commands under hyperfine and keeps each median in ms by label.
measure() {
  local args=() labels=() label cmd
  while [ $# -gt 0 ]; do
    label="$1" cmd="$2"
    shift 2
    labels+=("$label")
    args+=(-n "$label" "$cmd")
  done
  # Without a shell, unless a command reads a file on its standard input
  # (hyperfine then takes the shell's own start-up off).
  local shell=(-N)
  [[ "${args[*]}" == *"<"* ]] && shell=()
  hyperfine "${shell[@]}" -w 3 -r "$runs" --export-json "$work/h.json" "${args[@]}" >/dev/null
  while IFS=$'\t' read -r name ms; do median["$name"]="$ms"; done < <(python3 -c '
import json, sys
for r in json.load(open(sys.argv[1]))["results"]:
    print("%s\t%.2f" % (r["command"], r["median"] * 1000))' "$work/h.json")
}
# measure, but in `rounds` hyperfine runs one after the other, with the
# medians taken over all of them: start-up takes milliseconds, and the
# machine's pace drifts more between one command's runs and the next's than
# within a round.
measure_rounds() {
  local rounds="$1" each="$2"; shift 2
  local args=() label cmd
  while [ $# -gt 0 ]; do
    label="$1" cmd="$2"
    shift 2
    args+=(-n "$label" "$cmd")
  done
  for r in $(seq 1 "$rounds"); do
    hyperfine -N -w 3 -r "$each" --export-json "$work/h$r.json" "${args[@]}" >/dev/null
  done
  while IFS=$'\t' read -r name ms; do median["$name"]="$ms"; done < <(python3 -c '
import json, statistics, sys
times = {}
for f in sys.argv[1:]:
    for r in json.load(open(f))["results"]:
        times.setdefault(r["command"], []).extend(r["times"])
for name, t in times.items():
    print("%s\t%.2f" % (name, statistics.median(t) * 1000))' "$work"/h[0-9]*.json)
  rm -f "$work"/h[0-9]*.json
}
declare -A peak
# Peak resident memory in KiB.
peak_of() {
  local label="$1"; shift
  /usr/bin/time -o "$work/peak" -f '%M' "$@" >/dev/null 2>&1 || true
  peak["$label"]="$(tail -n1 "$work/peak")"
}
ratio() { python3 -c 'import sys; a, b = float(sys.argv[1]), float(sys.argv[2]); print("%.3f" % (a / b) if b else "n/a")' "$1" "$2"; }
line() { printf '  %-40s %10s ms  %s\n' "$1" "${median[$1]:-n/a}" "${2:-}"; }

startup_rounds=5 startup_each=$(( runs > 40 ? runs : 40 ))
echo "start-up (medians of $((startup_rounds * startup_each)) runs in $startup_rounds alternating rounds)"
startup=(tq-version "$tq version" tq-complete "$tq __complete get ''")
command -v kubectl >/dev/null && startup+=(kubectl-version "kubectl version --client")
command -v gke-gcloud-auth-plugin >/dev/null && startup+=(gke-auth-plugin "gke-gcloud-auth-plugin --version")
measure_rounds "$startup_rounds" "$startup_each" "${startup[@]}"
for l in tq-version tq-complete kubectl-version gke-auth-plugin; do line "$l"; done
[ -n "${median[kubectl-version]:-}" ] && {
  echo "  tq version / kubectl version --client:      $(ratio "${median[tq-version]}" "${median[kubectl-version]}")  (target <= 0.05)"
  echo "  tq __complete / kubectl version --client:   $(ratio "${median[tq-complete]}" "${median[kubectl-version]}")  (target <= 0.08)"
}
[ -n "${median[gke-auth-plugin]:-}" ] &&
  echo "  tq version / gke-gcloud-auth-plugin:        $(ratio "${median[tq-version]}" "${median[gke-auth-plugin]}")  (target <= 0.4)"

answer=$(wc -c <"$work/list.json")
echo
echo "listing of 5,000 objects ($answer bytes; medians of $runs runs, peak memory)"
get="$tq get clusters -w dev"
list=(curl "curl -sf -o /dev/null -H 'Authorization: Bearer bench-token' $url/api/v1alpha1/workspaces/dev/clusters"
  tq-json "$get -o json" tq-table "$get" tq-yaml "$get -o yaml")
if command -v kubectl >/dev/null; then
  kubectl get configmaps >/dev/null 2>&1 || true  # fills the discovery cache
  list+=(kubectl-json "kubectl get configmaps -o json" kubectl-table "kubectl get configmaps"
    kubectl-yaml "kubectl get configmaps -o yaml")
fi
measure "${list[@]}"
[ -n "$goconvert" ] && measure go-j2y "$goconvert j2y < $work/list.json > /dev/null"
for f in json table yaml; do
  peak_of "tq-$f" $get -o "$f"
done
peak_of curl curl -sf -o /dev/null -H 'Authorization: Bearer bench-token' "$url/api/v1alpha1/workspaces/dev/clusters"
if command -v kubectl >/dev/null; then
  for f in json yaml; do peak_of "kubectl-$f" kubectl get configmaps -o "$f"; done
  peak_of kubectl-table kubectl get configmaps
fi
for l in curl tq-json tq-table tq-yaml go-j2y kubectl-json kubectl-table kubectl-yaml; do
  line "$l" "${peak[$l]:+peak ${peak[$l]} KiB}"
done
answer_kib=$((answer / 1024))
for f in json table yaml; do
  echo "  tq $f / curl: $(ratio "${median[tq-$f]}" "${median[curl]}")" \
    "  peak / answer: $(ratio "${peak[tq-$f]}" "$answer_kib")" \
    "${median[kubectl-$f]:+  / kubectl get configmaps ($f): $(ratio "${median[tq-$f]}" "${median[kubectl-$f]}")}"
done
echo "  targets: json <= 1.5x curl, table <= 2.5x curl, yaml <= 6x curl, peak <= 3x the answer"
[ -n "$goconvert" ] &&
  echo "  tq yaml / Go converter: $(ratio "${median[tq-yaml]}" "${median[go-j2y]}")  (target <= 0.05)"

echo
manifest=$(wc -c <"$work/manifest.yaml")
echo "manifests: YAML to JSON of 10 MB"
if [ -x "$build/tq_bench" ]; then
  "$build/tq_bench" --benchmark_filter='BM_YAMLToJSON10MB$' --benchmark_min_time=1 \
    --benchmark_format=json 2>/dev/null >"$work/b.json" || true
  python3 -c '
import json, sys
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    print("  %-40s %10.1f ms  %.1f MB/s" % ("tq (lib/yaml, in process)", b["real_time"],
          b["bytes_per_second"] / 1e6))' "$work/b.json" || true
else
  echo "  (configure with -DTQ_BENCH=ON and build tq_bench for the in-process figure)"
fi
if [ -n "$goconvert" ]; then
  measure go-y2j "$goconvert y2j < $work/manifest.yaml > /dev/null"
  python3 -c 'import sys; ms, n = float(sys.argv[1]), int(sys.argv[2]); print("  %-40s %10.1f ms  %.1f MB/s" % ("Go converter (%d bytes)" % n, ms, n / ms / 1e3))' \
    "${median[go-y2j]}" "$manifest"
fi
