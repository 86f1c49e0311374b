{{- define "shop.labels" -}}
overridden: by-db
{{- end -}}
