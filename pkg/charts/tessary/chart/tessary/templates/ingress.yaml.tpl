{{- $n := include "tessary.name" . }}
{{- define "tessary.ingress" -}}
{{- $ctx := index . 0 }}{{ $ing := index . 1 }}{{ $name := index . 2 }}{{ $svc := index . 3 }}{{ $path := index . 4 -}}
apiVersion: networking.k8s.io/v1
kind: Ingress
metadata:
  name: {{ $name }}
  labels:
    {{- include "tessary.labels" $ctx | nindent 4 }}
  {{- with $ing.annotations }}
  annotations:
    {{- toYaml . | nindent 4 }}
  {{- end }}
spec:
  ingressClassName: {{ $ing.className }}
  {{- if $ing.tlsEnabled }}
  tls:
    - hosts:
        - {{ $ing.hostname | quote }}
      secretName: {{ $ing.tlsSecret }}
  {{- end }}
  rules:
    - host: {{ $ing.hostname | quote }}
      http:
        paths:
          - path: {{ $path }}
            pathType: Prefix
            backend:
              service:
                name: {{ $svc }}
                port:
                  name: https
{{- end }}
{{- if .Values.api.ingress.enabled }}
{{ include "tessary.ingress" (list . .Values.api.ingress (printf "%s-api" $n) (printf "%s-api" $n) "/") }}
{{- if .Values.quillon.enabled }}
---
{{ include "tessary.ingress" (list . .Values.api.ingress (printf "%s-quillon-query" $n) (printf "%s-quillon-server" $n) "/quillon/query") }}
---
{{ include "tessary.ingress" (list . .Values.api.ingress (printf "%s-quillon-collector" $n) (printf "%s-quillon-server" $n) "/quillon/collector") }}
{{- end }}
{{- end }}
{{- if .Values.ui.ingress.enabled }}
---
{{ include "tessary.ingress" (list . .Values.ui.ingress (printf "%s-portal" $n) (printf "%s-portal" $n) "/") }}
{{- end }}
