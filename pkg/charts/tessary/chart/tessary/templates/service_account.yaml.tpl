{{- $n := include "tessary.name" . }}
apiVersion: v1
kind: ServiceAccount
metadata:
  name: {{ $n }}
  labels:
    {{- include "tessary.labels" . | nindent 4 }}
  {{- if or .Values.api.azure.tessaryMsiClientId .Values.api.aws.tessaryIamIdentity }}
  annotations:
    {{- with .Values.api.azure.tessaryMsiClientId }}
    azure.workload.identity/client-id: {{ . | quote }}
    {{- end }}
    {{- with .Values.api.aws.tessaryIamIdentity }}
    eks.amazonaws.com/role-arn: {{ . | quote }}
    {{- end }}
  {{- end }}
---
apiVersion: rbac.authorization.k8s.io/v1
kind: ClusterRoleBinding
metadata:
  name: {{ $n }}-{{ .Release.Namespace }}
  labels:
    {{- include "tessary.labels" . | nindent 4 }}
roleRef:
  apiGroup: rbac.authorization.k8s.io
  kind: ClusterRole
  name: cluster-admin
subjects:
  - kind: ServiceAccount
    name: {{ $n }}
    namespace: {{ .Release.Namespace }}
