{{- $n := include "tessary.name" . }}
apiVersion: apps/v1
kind: Deployment
metadata:
  name: {{ $n }}-api
  labels:
    {{- include "tessary.labels" . | nindent 4 }}
spec:
  replicas: {{ .Values.api.replicas }}
  selector:
    matchLabels:
      {{- include "tessary.selector" (list . "api") | nindent 6 }}
  template:
    metadata:
      labels:
        {{- include "tessary.selector" (list . "api") | nindent 8 }}
    spec:
      serviceAccountName: {{ $n }}
      {{- include "tessary.scheduling" . | nindent 6 }}
      containers:
        - name: api
          image: {{ .Values.api.image }}
          args:
            - --url={{ .Values.api.endpoint.url }}
            - --instance-identifier={{ .Values.api.tessaryInstanceIdentifier }}
            - --auth-plugins={{ join "," .Values.api.authPlugins }}
            {{- with .Values.api.featureGates }}
            - --feature-gates={{ join "," . }}
            {{- end }}
            {{- if .Values.api.verbose }}
            - --verbose
            {{- end }}
            {{- if .Values.hosk }}
            - --kubeconfig=/kube/kubeconfig
            {{- end }}
          envFrom:
            - secretRef:
                name: {{ $n }}-api
            - secretRef:
                name: {{ $n }}-api-static
            - secretRef:
                name: {{ include "tessary.dbSecret" . }}
          ports:
            - name: https
              containerPort: 10443
          readinessProbe:
            httpGet:
              path: /healthz
              port: https
              scheme: HTTPS
          volumeMounts:
            - name: tls
              mountPath: /tls
              readOnly: true
            {{- if .Values.hosk }}
            - name: kube
              mountPath: /kube
              readOnly: true
            {{- end }}
      volumes:
        - name: tls
          secret:
            secretName: {{ $n }}-api-tls
        {{- if .Values.hosk }}
        - name: kube
          secret:
            secretName: {{ $n }}-kube-services
        {{- end }}
---
apiVersion: v1
kind: Service
metadata:
  name: {{ $n }}-api
  labels:
    {{- include "tessary.labels" . | nindent 4 }}
spec:
  selector:
    {{- include "tessary.selector" (list . "api") | nindent 4 }}
  ports:
    - name: https
      port: 443
      targetPort: https
