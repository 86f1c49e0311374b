{{- $n := include "tessary.name" . }}
{{- if .Values.hosk }}
apiVersion: v1
kind: ServiceAccount
metadata:
  name: {{ $n }}-etcd
  labels:
    {{- include "tessary.labels" . | nindent 4 }}
{{- if .Values.hoskEtcd.pvc.create }}
---
apiVersion: v1
kind: PersistentVolumeClaim
metadata:
  name: {{ $n }}-etcd
  labels:
    {{- include "tessary.labels" . | nindent 4 }}
spec:
  accessModes: ["ReadWriteOnce"]
  {{- with .Values.hoskEtcd.pvc.storageClass }}
  storageClassName: {{ . }}
  {{- end }}
  resources:
    requests:
      storage: {{ .Values.hoskEtcd.pvc.size }}
{{- end }}
---
apiVersion: apps/v1
kind: Deployment
metadata:
  name: {{ $n }}-etcd
  labels:
    {{- include "tessary.labels" . | nindent 4 }}
spec:
  replicas: 1
  strategy:
    type: Recreate
  selector:
    matchLabels:
      {{- include "tessary.selector" (list . "etcd") | nindent 6 }}
  template:
    metadata:
      labels:
        {{- include "tessary.selector" (list . "etcd") | nindent 8 }}
    spec:
      serviceAccountName: {{ $n }}-etcd
      {{- include "tessary.schedulingPersistent" . | nindent 6 }}
      containers:
        - name: etcd
          image: {{ .Values.hoskEtcd.image }}
          command:
            - etcd
            - --data-dir=/var/lib/etcd
            - --listen-client-urls=http://0.0.0.0:2379
            - --advertise-client-urls=http://{{ $n }}-etcd:2379
          ports:
            - name: client
              containerPort: 2379
          volumeMounts:
            - name: data
              mountPath: /var/lib/etcd
      volumes:
        - name: data
          {{- if .Values.hoskEtcd.pvc.create }}
          persistentVolumeClaim:
            claimName: {{ $n }}-etcd
          {{- else }}
          emptyDir: {}
          {{- end }}
---
apiVersion: v1
kind: Service
metadata:
  name: {{ $n }}-etcd
  labels:
    {{- include "tessary.labels" . | nindent 4 }}
spec:
  selector:
    {{- include "tessary.selector" (list . "etcd") | nindent 4 }}
  ports:
    - name: client
      port: 2379
      targetPort: client
{{- end }}
