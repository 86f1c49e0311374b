{{- $n := include "tessary.name" . }}
apiVersion: apps/v1
kind: Deployment
metadata:
  name: {{ $n }}-webhooks
  labels:
    {{- include "tessary.labels" . | nindent 4 }}
spec:
  replicas: {{ .Values.webhooks.replicas }}
  selector:
    matchLabels:
      {{- include "tessary.selector" (list . "webhooks") | nindent 6 }}
  template:
    metadata:
      labels:
        {{- include "tessary.selector" (list . "webhooks") | nindent 8 }}
    spec:
      serviceAccountName: {{ $n }}
      {{- include "tessary.scheduling" . | nindent 6 }}
      containers:
        - name: webhooks
          image: {{ .Values.webhooks.image }}
          args:
            {{- if .Values.webhooks.verbose }}
            - --verbose
            {{- end }}
            - --tls-dir=/tls
          ports:
            - name: https
              containerPort: 9443
          volumeMounts:
            - name: tls
              mountPath: /tls
              readOnly: true
      volumes:
        - name: tls
          secret:
            secretName: {{ $n }}-webhooks-tls
---
apiVersion: v1
kind: Service
metadata:
  name: {{ $n }}-webhooks
  labels:
    {{- include "tessary.labels" . | nindent 4 }}
spec:
  selector:
    {{- include "tessary.selector" (list . "webhooks") | nindent 4 }}
  ports:
    - name: https
      port: 443
      targetPort: https
