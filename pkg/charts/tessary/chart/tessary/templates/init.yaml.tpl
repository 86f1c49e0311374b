{{- $n := include "tessary.name" . }}
apiVersion: v1
kind: ConfigMap
metadata:
  name: {{ $n }}-init
  labels:
    {{- include "tessary.labels" . | nindent 4 }}
data:
  TQ_ENABLE_LOCAL_ADMIN: {{ .Values.enableLocalAdminUser | quote }}
  TQ_NO_MANAGEMENT_CRDS: {{ .Values.preInstall.noManagementCRDs | quote }}
{{- if and .Values.enableLocalAdminUser .Values.localAdminPassword }}
---
apiVersion: v1
kind: Secret
metadata:
  name: {{ $n }}-localadmin
  labels:
    {{- include "tessary.labels" . | nindent 4 }}
type: Opaque
stringData:
  TQ_LOCAL_ADMIN_PASSWORD: {{ .Values.localAdminPassword | quote }}
{{- end }}
---
apiVersion: batch/v1
kind: Job
metadata:
  name: {{ $n }}-init-{{ .Release.Revision }}
  labels:
    {{- include "tessary.labels" . | nindent 4 }}
spec:
  backoffLimit: 10
  ttlSecondsAfterFinished: 3600
  template:
    metadata:
      labels:
        {{- include "tessary.selector" (list . "init") | nindent 8 }}
    spec:
      restartPolicy: OnFailure
      serviceAccountName: {{ $n }}
      {{- include "tessary.scheduling" . | nindent 6 }}
      containers:
        - name: init
          image: {{ .Values.api.image }}
          args: ["init"]
          envFrom:
            - configMapRef:
                name: {{ $n }}-init
            - secretRef:
                name: {{ include "tessary.dbSecret" . }}
            {{- if and .Values.enableLocalAdminUser .Values.localAdminPassword }}
            - secretRef:
                name: {{ $n }}-localadmin
            {{- end }}
