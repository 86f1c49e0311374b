{{- $n := include "tessary.name" . }}
{{- if .Values.enableNetworkPolicy }}
{{- $ingressNs := .Values.api.ingress.namespace }}
{{- /* component: the pods it admits, by component; "ingress" admits the ingress controller's namespace. */}}
{{- $policies := list
  (list "default-deny" "" (list))
  (list "api-from-ingress" "api" (list "ingress"))
  (list "api-from-portal" "api" (list "portal"))
  (list "api-from-controllers" "api" (list "controllers"))
  (list "api-from-init" "api" (list "init"))
  (list "api-from-quillon-agent" "api" (list "quillon-agent"))
  (list "portal-from-ingress" "portal" (list "ingress"))
  (list "webhooks-from-any" "webhooks" (list "any"))
  (list "mysql-from-api" "mysql" (list "api"))
  (list "mysql-from-controllers" "mysql" (list "controllers"))
  (list "mysql-from-init" "mysql" (list "init"))
  (list "redis-from-api" "redis" (list "api"))
  (list "redis-from-controllers" "redis" (list "controllers"))
  (list "loamstack-api-from-api" "loamstack-api" (list "api"))
  (list "loamstack-api-from-controllers" "loamstack-api" (list "controllers")) }}
{{- range $i, $p := $policies }}
{{- if $i }}
---
{{- end }}
apiVersion: networking.k8s.io/v1
kind: NetworkPolicy
metadata:
  name: {{ $n }}-{{ index $p 0 }}
  labels:
    {{- include "tessary.labels" $ | nindent 4 }}
spec:
  {{- if index $p 1 }}
  podSelector:
    matchLabels:
      {{- include "tessary.selector" (list $ (index $p 1)) | nindent 6 }}
  ingress:
    {{- range (index $p 2) }}
    {{- if eq . "ingress" }}
    - from:
        - namespaceSelector:
            matchLabels:
              kubernetes.io/metadata.name: {{ $ingressNs }}
    {{- else if eq . "any" }}
    - {}
    {{- else }}
    - from:
        - podSelector:
            matchLabels:
              {{- include "tessary.selector" (list $ .) | nindent 14 }}
    {{- end }}
    {{- end }}
  {{- else }}
  podSelector: {}
  {{- end }}
  policyTypes:
    - Ingress
{{- end }}
{{- end }}
