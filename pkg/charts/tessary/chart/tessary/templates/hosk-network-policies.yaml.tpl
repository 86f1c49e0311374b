{{- $n := include "tessary.name" . }}
{{- if and .Values.hosk .Values.enableNetworkPolicy }}
apiVersion: networking.k8s.io/v1
kind: NetworkPolicy
metadata:
  name: {{ $n }}-kube-apiserver
  labels:
    {{- include "tessary.labels" . | nindent 4 }}
spec:
  podSelector:
    matchLabels:
      {{- include "tessary.selector" (list . "kube-apiserver") | nindent 6 }}
  ingress:
    - from:
        - podSelector: {}
        - namespaceSelector:
            matchLabels:
              kubernetes.io/metadata.name: {{ .Values.hoskKube.ingress.namespace }}
  policyTypes:
    - Ingress
---
apiVersion: networking.k8s.io/v1
kind: NetworkPolicy
metadata:
  name: {{ $n }}-etcd
  labels:
    {{- include "tessary.labels" . | nindent 4 }}
spec:
  podSelector:
    matchLabels:
      {{- include "tessary.selector" (list . "etcd") | nindent 6 }}
  ingress:
    - from:
        - podSelector:
            matchLabels:
              {{- include "tessary.selector" (list . "kube-apiserver") | nindent 14 }}
  policyTypes:
    - Ingress
{{- end }}
