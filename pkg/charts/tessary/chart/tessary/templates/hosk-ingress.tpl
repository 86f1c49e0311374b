{{- $n := include "tessary.name" . }}
{{- if and .Values.hosk .Values.hoskKube.ingress.enabled }}
{{- $ing := .Values.hoskKube.ingress }}
apiVersion: networking.k8s.io/v1
kind: Ingress
metadata:
  name: {{ $n }}-kube
  labels:
    {{- include "tessary.labels" . | nindent 4 }}
  annotations:
    nginx.ingress.kubernetes.io/backend-protocol: HTTPS
    nginx.ingress.kubernetes.io/ssl-passthrough: "true"
    {{- with $ing.annotations }}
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
          - path: /
            pathType: Prefix
            backend:
              service:
                name: {{ $n }}-kube
                port:
                  name: https
{{- end }}
