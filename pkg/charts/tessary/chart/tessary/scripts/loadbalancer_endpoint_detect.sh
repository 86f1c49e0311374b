#!/bin/sh
# Waits for the load-balancer address of each named service and records
# the endpoints in a secret. Arguments: the secret, then the services.
set -eu
secret="$1"
shift
args=""
for svc in "$@"; do
  addr=""
  while [ -z "$addr" ]; do
    addr=$(kubectl get service "$svc" -o jsonpath='{.status.loadBalancer.ingress[0].ip}{.status.loadBalancer.ingress[0].hostname}' || true)
    [ -n "$addr" ] || sleep 5
  done
  args="$args --from-literal=$svc=$addr"
done
# shellcheck disable=SC2086
kubectl create secret generic "$secret" $args --dry-run=client -o yaml | kubectl apply -f -
