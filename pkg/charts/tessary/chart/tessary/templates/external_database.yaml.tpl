{{- if .Values.externalDatabase.enabled }}
apiVersion: v1
kind: Secret
metadata:
  name: {{ include "tessary.dbSecret" . }}
  labels:
    {{- include "tessary.labels" . | nindent 4 }}
type: Opaque
stringData:
  TQ_DB_HOST: {{ .Values.externalDatabase.host | quote }}
  TQ_DB_PORT: {{ .Values.externalDatabase.port | quote }}
  TQ_DB_NAME: {{ .Values.externalDatabase.database | quote }}
  TQ_DB_USER: {{ .Values.externalDatabase.username | quote }}
  TQ_DB_PASSWORD: {{ .Values.externalDatabase.password | quote }}
{{- end }}
