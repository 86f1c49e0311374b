{{- define "quillon.labels" -}}
app.kubernetes.io/name: quillon
app.kubernetes.io/instance: {{ .Release.Name }}
app.kubernetes.io/version: {{ .Chart.AppVersion | quote }}
app.kubernetes.io/managed-by: {{ .Release.Service }}
{{- end -}}

{{/* Selector labels of one component: (list $ "collector"). */}}
{{- define "quillon.selector" -}}
app.kubernetes.io/name: quillon
app.kubernetes.io/instance: {{ (index . 0).Release.Name }}
app.kubernetes.io/component: {{ index . 1 }}
{{- end -}}

{{- define "quillon.image" -}}
{{ .Values.image.repository }}:{{ .Values.image.tag }}
{{- end -}}

{{/* Environment every component shares. */}}
{{- define "quillon.env" -}}
- name: QUILLON_STREAM
  value: {{ printf "nats://%s:4222" .Values.stream.serviceName | quote }}
- name: QUILLON_GRAPH_MASTER
  value: {{ printf "%s:6379" .Values.graph.master.serviceName | quote }}
- name: QUILLON_GRAPH_REPLICAS
  value: {{ printf "%s:6379" .Values.graph.replicas.serviceName | quote }}
{{- end -}}
