{{- $n := include "tessary.name" . }}
{{- if and .Values.mysql.enabled (not .Values.externalDatabase.enabled) }}
{{- $secret := lookup "v1" "Secret" .Release.Namespace (include "tessary.dbSecret" .) }}
{{- $password := randAlphaNum 32 }}
{{- $kept := (($secret).data) | default dict }}
{{- if hasKey $kept "TQ_DB_PASSWORD" }}{{ $password = index $kept "TQ_DB_PASSWORD" | b64dec }}{{ end }}
apiVersion: v1
kind: ServiceAccount
metadata:
  name: {{ $n }}-mysql
  labels:
    {{- include "tessary.labels" . | nindent 4 }}
---
apiVersion: v1
kind: Secret
metadata:
  name: {{ include "tessary.dbSecret" . }}
  labels:
    {{- include "tessary.labels" . | nindent 4 }}
type: Opaque
stringData:
  TQ_DB_HOST: {{ printf "%s-mysql" $n | quote }}
  TQ_DB_PORT: "3306"
  TQ_DB_NAME: tessary
  TQ_DB_USER: tessary
  TQ_DB_PASSWORD: {{ $password | quote }}
  MYSQL_DATABASE: tessary
  MYSQL_USER: tessary
  MYSQL_PASSWORD: {{ $password | quote }}
  MYSQL_RANDOM_ROOT_PASSWORD: "yes"
{{- if .Values.mysql.pvc.create }}
---
apiVersion: v1
kind: PersistentVolumeClaim
metadata:
  name: {{ $n }}-mysql
  labels:
    {{- include "tessary.labels" . | nindent 4 }}
spec:
  accessModes: ["ReadWriteOnce"]
  {{- with .Values.mysql.pvc.storageClass }}
  storageClassName: {{ . }}
  {{- end }}
  resources:
    requests:
      storage: {{ .Values.mysql.pvc.size }}
{{- end }}
---
apiVersion: apps/v1
kind: Deployment
metadata:
  name: {{ $n }}-mysql
  labels:
    {{- include "tessary.labels" . | nindent 4 }}
spec:
  replicas: 1
  strategy:
    type: Recreate
  selector:
    matchLabels:
      {{- include "tessary.selector" (list . "mysql") | nindent 6 }}
  template:
    metadata:
      labels:
        {{- include "tessary.selector" (list . "mysql") | nindent 8 }}
    spec:
      serviceAccountName: {{ $n }}-mysql
      {{- include "tessary.schedulingPersistent" . | nindent 6 }}
      containers:
        - name: mysql
          image: {{ .Values.mysql.image }}
          envFrom:
            - secretRef:
                name: {{ include "tessary.dbSecret" . }}
          ports:
            - name: mysql
              containerPort: 3306
          volumeMounts:
            - name: data
              mountPath: /var/lib/mysql
      volumes:
        - name: data
          {{- if .Values.mysql.pvc.create }}
          persistentVolumeClaim:
            claimName: {{ $n }}-mysql
          {{- else }}
          emptyDir: {}
          {{- end }}
---
apiVersion: v1
kind: Service
metadata:
  name: {{ $n }}-mysql
  labels:
    {{- include "tessary.labels" . | nindent 4 }}
spec:
  selector:
    {{- include "tessary.selector" (list . "mysql") | nindent 4 }}
  ports:
    - name: mysql
      port: 3306
      targetPort: mysql
{{- end }}
