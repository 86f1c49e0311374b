{{- $n := include "tessary.name" . }}
{{- if .Values.quillon.enabled }}
apiVersion: v1
kind: ServiceAccount
metadata:
  name: {{ $n }}-quillon-agent
  labels:
    {{- include "tessary.labels" . | nindent 4 }}
---
apiVersion: rbac.authorization.k8s.io/v1
kind: Role
metadata:
  name: {{ $n }}-quillon-agent
  labels:
    {{- include "tessary.labels" . | nindent 4 }}
rules:
  - apiGroups: [""]
    resources: ["secrets"]
    resourceNames: ["{{ $n }}-quillon-token"]
    verbs: ["get"]
---
apiVersion: rbac.authorization.k8s.io/v1
kind: RoleBinding
metadata:
  name: {{ $n }}-quillon-agent
  labels:
    {{- include "tessary.labels" . | nindent 4 }}
roleRef:
  apiGroup: rbac.authorization.k8s.io
  kind: Role
  name: {{ $n }}-quillon-agent
subjects:
  - kind: ServiceAccount
    name: {{ $n }}-quillon-agent
    namespace: {{ .Release.Namespace }}
---
apiVersion: rbac.authorization.k8s.io/v1
kind: ClusterRole
metadata:
  name: {{ $n }}-{{ .Release.Namespace }}-quillon-agent
  labels:
    {{- include "tessary.labels" . | nindent 4 }}
rules:
  - apiGroups: ["*"]
    resources: ["*"]
    verbs: ["get", "list", "watch"]
---
apiVersion: rbac.authorization.k8s.io/v1
kind: ClusterRoleBinding
metadata:
  name: {{ $n }}-{{ .Release.Namespace }}-quillon-agent
  labels:
    {{- include "tessary.labels" . | nindent 4 }}
roleRef:
  apiGroup: rbac.authorization.k8s.io
  kind: ClusterRole
  name: {{ $n }}-{{ .Release.Namespace }}-quillon-agent
subjects:
  - kind: ServiceAccount
    name: {{ $n }}-quillon-agent
    namespace: {{ .Release.Namespace }}
---
apiVersion: apps/v1
kind: Deployment
metadata:
  name: {{ $n }}-quillon-agent
  labels:
    {{- include "tessary.labels" . | nindent 4 }}
spec:
  replicas: 1
  selector:
    matchLabels:
      {{- include "tessary.selector" (list . "quillon-agent") | nindent 6 }}
  template:
    metadata:
      labels:
        {{- include "tessary.selector" (list . "quillon-agent") | nindent 8 }}
    spec:
      serviceAccountName: {{ $n }}-quillon-agent
      {{- include "tessary.scheduling" . | nindent 6 }}
      containers:
        - name: agent
          image: {{ .Values.quillon.agent.image }}
          args:
            - --collector-url=http://{{ $n }}-quillon-server:8080/quillon/collector
            - --rules=/rules/rules.yaml
          env:
            - name: TQ_QUILLON_TOKEN
              valueFrom:
                secretKeyRef:
                  name: {{ $n }}-quillon-token
                  key: TQ_QUILLON_TOKEN
          volumeMounts:
            - name: rules
              mountPath: /rules
      volumes:
        - name: rules
          configMap:
            name: {{ $n }}-quillon-worker-rules
{{- end }}
