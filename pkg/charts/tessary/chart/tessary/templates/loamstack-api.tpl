{{- $n := include "tessary.name" . }}
{{- if .Values.loamstackApi.enabled }}
apiVersion: v1
kind: ServiceAccount
metadata:
  name: {{ $n }}-loamstack-api
  labels:
    {{- include "tessary.labels" . | nindent 4 }}
---
apiVersion: v1
kind: Secret
metadata:
  name: {{ $n }}-loamstack-api
  labels:
    {{- include "tessary.labels" . | nindent 4 }}
type: Opaque
stringData:
  TQ_API_URL: {{ printf "https://%s-api.%s.svc" $n .Release.Namespace | quote }}
---
apiVersion: rbac.authorization.k8s.io/v1
kind: Role
metadata:
  name: {{ $n }}-loamstack-api
  labels:
    {{- include "tessary.labels" . | nindent 4 }}
rules:
  - apiGroups: [""]
    resources: ["configmaps", "secrets"]
    verbs: ["get", "list", "watch", "create", "update", "delete"]
---
apiVersion: rbac.authorization.k8s.io/v1
kind: RoleBinding
metadata:
  name: {{ $n }}-loamstack-api
  labels:
    {{- include "tessary.labels" . | nindent 4 }}
roleRef:
  apiGroup: rbac.authorization.k8s.io
  kind: Role
  name: {{ $n }}-loamstack-api
subjects:
  - kind: ServiceAccount
    name: {{ $n }}-loamstack-api
    namespace: {{ .Release.Namespace }}
---
apiVersion: rbac.authorization.k8s.io/v1
kind: ClusterRole
metadata:
  name: {{ $n }}-{{ .Release.Namespace }}-loamstack-api
  labels:
    {{- include "tessary.labels" . | nindent 4 }}
rules:
  - apiGroups: ["loamstack.tessary.io"]
    resources: ["*"]
    verbs: ["get", "list", "watch"]
---
apiVersion: rbac.authorization.k8s.io/v1
kind: ClusterRoleBinding
metadata:
  name: {{ $n }}-{{ .Release.Namespace }}-loamstack-api
  labels:
    {{- include "tessary.labels" . | nindent 4 }}
roleRef:
  apiGroup: rbac.authorization.k8s.io
  kind: ClusterRole
  name: {{ $n }}-{{ .Release.Namespace }}-loamstack-api
subjects:
  - kind: ServiceAccount
    name: {{ $n }}-loamstack-api
    namespace: {{ .Release.Namespace }}
---
apiVersion: apps/v1
kind: Deployment
metadata:
  name: {{ $n }}-loamstack-api
  labels:
    {{- include "tessary.labels" . | nindent 4 }}
spec:
  replicas: 1
  selector:
    matchLabels:
      {{- include "tessary.selector" (list . "loamstack-api") | nindent 6 }}
  template:
    metadata:
      labels:
        {{- include "tessary.selector" (list . "loamstack-api") | nindent 8 }}
    spec:
      serviceAccountName: {{ $n }}-loamstack-api
      {{- include "tessary.scheduling" . | nindent 6 }}
      containers:
        - name: loamstack-api
          image: {{ .Values.loamstackApi.image }}
          envFrom:
            - secretRef:
                name: {{ $n }}-loamstack-api
          ports:
            - name: http
              containerPort: 8080
---
apiVersion: v1
kind: Service
metadata:
  name: {{ $n }}-loamstack-api
  labels:
    {{- include "tessary.labels" . | nindent 4 }}
spec:
  selector:
    {{- include "tessary.selector" (list . "loamstack-api") | nindent 4 }}
  ports:
    - name: http
      port: 80
      targetPort: http
{{- end }}
