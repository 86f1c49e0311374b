{{- $n := include "tessary.name" . }}
apiVersion: v1
kind: ServiceAccount
metadata:
  name: {{ $n }}-portal
  labels:
    {{- include "tessary.labels" . | nindent 4 }}
---
apiVersion: v1
kind: ConfigMap
metadata:
  name: {{ $n }}-portal
  labels:
    {{- include "tessary.labels" . | nindent 4 }}
data:
  TQ_API_URL: {{ .Values.api.endpoint.url | quote }}
  TQ_PORTAL_URL: {{ .Values.ui.endpoint.url | quote }}
  TQ_CLOUD_ORDER: {{ .Values.ui.cloudOrder | quote }}
  TQ_FEATURE_GATES: {{ join "," .Values.ui.featureGates | quote }}
  TQ_DISABLE_ANIMATIONS: {{ .Values.ui.disableAnimations | quote }}
---
apiVersion: apps/v1
kind: Deployment
metadata:
  name: {{ $n }}-portal
  labels:
    {{- include "tessary.labels" . | nindent 4 }}
spec:
  replicas: {{ .Values.ui.replicas }}
  selector:
    matchLabels:
      {{- include "tessary.selector" (list . "portal") | nindent 6 }}
  template:
    metadata:
      labels:
        {{- include "tessary.selector" (list . "portal") | nindent 8 }}
    spec:
      serviceAccountName: {{ $n }}-portal
      {{- include "tessary.scheduling" . | nindent 6 }}
      containers:
        - name: portal
          image: {{ .Values.ui.image }}
          envFrom:
            - configMapRef:
                name: {{ $n }}-portal
            - secretRef:
                name: {{ $n }}-idp
          ports:
            - name: https
              containerPort: 3000
---
apiVersion: v1
kind: Service
metadata:
  name: {{ $n }}-portal
  labels:
    {{- include "tessary.labels" . | nindent 4 }}
spec:
  selector:
    {{- include "tessary.selector" (list . "portal") | nindent 4 }}
  ports:
    - name: https
      port: 443
      targetPort: https
