{{- $n := include "tessary.name" . }}
{{- if .Values.hoskKube.ingress.enabled }}
apiVersion: v1
kind: ServiceAccount
metadata:
  name: {{ $n }}-endpoint-discover
  labels:
    {{- include "tessary.labels" . | nindent 4 }}
---
apiVersion: rbac.authorization.k8s.io/v1
kind: ClusterRoleBinding
metadata:
  name: {{ $n }}-{{ .Release.Namespace }}-endpoint-discover
  labels:
    {{- include "tessary.labels" . | nindent 4 }}
roleRef:
  apiGroup: rbac.authorization.k8s.io
  kind: ClusterRole
  name: edit
subjects:
  - kind: ServiceAccount
    name: {{ $n }}-endpoint-discover
    namespace: {{ .Release.Namespace }}
---
apiVersion: v1
kind: ConfigMap
metadata:
  name: {{ $n }}-endpoint-discover
  labels:
    {{- include "tessary.labels" . | nindent 4 }}
data:
  loadbalancer_endpoint_detect.sh: |
    {{- .Files.Get "scripts/loadbalancer_endpoint_detect.sh" | nindent 4 }}
---
apiVersion: batch/v1
kind: Job
metadata:
  name: {{ $n }}-endpoint-discover-{{ .Release.Revision }}
  labels:
    {{- include "tessary.labels" . | nindent 4 }}
spec:
  backoffLimit: 5
  ttlSecondsAfterFinished: 3600
  template:
    spec:
      restartPolicy: OnFailure
      serviceAccountName: {{ $n }}-endpoint-discover
      containers:
        - name: discover
          image: {{ .Values.kubectl.image }}
          command: ["/bin/sh", "/scripts/loadbalancer_endpoint_detect.sh", "{{ $n }}-endpoints", "{{ $n }}-kube"]
          volumeMounts:
            - name: scripts
              mountPath: /scripts
      volumes:
        - name: scripts
          configMap:
            name: {{ $n }}-endpoint-discover
{{- end }}
