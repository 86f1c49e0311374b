{{/* The prefix of every object name: the chart's name unless overridden. */}}
{{- define "tessary.name" -}}
{{- default .Chart.Name .Values.nameOverride | trunc 40 | trimSuffix "-" -}}
{{- end -}}

{{- define "tessary.labels" -}}
app.kubernetes.io/name: {{ include "tessary.name" . }}
app.kubernetes.io/instance: {{ .Release.Name }}
app.kubernetes.io/version: {{ .Chart.AppVersion | quote }}
app.kubernetes.io/managed-by: {{ .Release.Service }}
helm.sh/chart: {{ printf "%s-%s" .Chart.Name .Chart.Version }}
{{- if .Values.hosk }}
{{- /* The installer removes an in-cluster instance's secrets by this. */}}
corvane.io/tessary-instance: {{ default .Chart.Name .Values.nameOverride | quote }}
{{- end }}
{{- end -}}

{{/* Selector labels of one component: (list $ "api"). */}}
{{- define "tessary.selector" -}}
app.kubernetes.io/name: {{ include "tessary.name" (index . 0) }}
app.kubernetes.io/component: {{ index . 1 }}
{{- end -}}

{{/* Scheduling of a stateless pod. */}}
{{- define "tessary.scheduling" -}}
{{- with .Values.customTolerations }}
tolerations:
{{ toYaml . }}
{{- end }}
{{- with .Values.customNodeAffinity }}
affinity:
  nodeAffinity:
{{ toYaml . | indent 4 }}
{{- end }}
{{- end -}}

{{/* Scheduling of a pod holding data. */}}
{{- define "tessary.schedulingPersistent" -}}
{{- with .Values.customTolerationsPersistent }}
tolerations:
{{ toYaml . }}
{{- end }}
{{- with .Values.customNodeAffinityPersistent }}
affinity:
  nodeAffinity:
{{ toYaml . | indent 4 }}
{{- end }}
{{- end -}}

{{/* The database secret's name, in-cluster or external. */}}
{{- define "tessary.dbSecret" -}}
{{ include "tessary.name" . }}-db
{{- end -}}
