{{- $n := include "tessary.name" . }}
apiVersion: apps/v1
kind: Deployment
metadata:
  name: {{ $n }}-controllers
  labels:
    {{- include "tessary.labels" . | nindent 4 }}
spec:
  replicas: {{ .Values.controllers.replicas }}
  selector:
    matchLabels:
      {{- include "tessary.selector" (list . "controllers") | nindent 6 }}
  template:
    metadata:
      labels:
        {{- include "tessary.selector" (list . "controllers") | nindent 8 }}
    spec:
      serviceAccountName: {{ $n }}
      {{- include "tessary.scheduling" . | nindent 6 }}
      containers:
        - name: controllers
          image: {{ .Values.controllers.image }}
          args:
            - --cloud={{ .Values.preInstall.cloud }}
            {{- if .Values.controllers.dummyClusterProviders }}
            - --dummy-cluster-providers
            {{- end }}
            {{- with .Values.controllers.metadataService.fileSuffix }}
            - --metadata-file-suffix={{ . }}
            {{- end }}
            {{- if .Values.controllers.verbose }}
            - --verbose
            {{- end }}
          envFrom:
            - secretRef:
                name: {{ $n }}-api-static
            - secretRef:
                name: {{ include "tessary.dbSecret" . }}
