{{- $n := include "tessary.name" . }}
apiVersion: v1
kind: ServiceAccount
metadata:
  name: {{ $n }}-redis
  labels:
    {{- include "tessary.labels" . | nindent 4 }}
---
apiVersion: apps/v1
kind: Deployment
metadata:
  name: {{ $n }}-redis
  labels:
    {{- include "tessary.labels" . | nindent 4 }}
spec:
  replicas: 1
  selector:
    matchLabels:
      {{- include "tessary.selector" (list . "redis") | nindent 6 }}
  template:
    metadata:
      labels:
        {{- include "tessary.selector" (list . "redis") | nindent 8 }}
    spec:
      serviceAccountName: {{ $n }}-redis
      {{- include "tessary.scheduling" . | nindent 6 }}
      containers:
        - name: redis
          image: {{ .Values.redis.image }}
          ports:
            - name: redis
              containerPort: 6379
---
apiVersion: v1
kind: Service
metadata:
  name: {{ $n }}-redis
  labels:
    {{- include "tessary.labels" . | nindent 4 }}
spec:
  selector:
    {{- include "tessary.selector" (list . "redis") | nindent 4 }}
  ports:
    - name: redis
      port: 6379
      targetPort: redis
