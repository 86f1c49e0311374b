{{- $n := include "tessary.name" . }}
{{- if .Values.hosk }}
apiVersion: v1
kind: ServiceAccount
metadata:
  name: {{ $n }}-kube
  labels:
    {{- include "tessary.labels" . | nindent 4 }}
---
apiVersion: apps/v1
kind: Deployment
metadata:
  name: {{ $n }}-kube-apiserver
  labels:
    {{- include "tessary.labels" . | nindent 4 }}
spec:
  replicas: 1
  selector:
    matchLabels:
      {{- include "tessary.selector" (list . "kube-apiserver") | nindent 6 }}
  template:
    metadata:
      labels:
        {{- include "tessary.selector" (list . "kube-apiserver") | nindent 8 }}
    spec:
      serviceAccountName: {{ $n }}-kube
      {{- include "tessary.scheduling" . | nindent 6 }}
      containers:
        - name: kube-apiserver
          image: {{ .Values.hoskKube.image }}
          command:
            - kube-apiserver
            - --etcd-servers=http://{{ $n }}-etcd:2379
            - --secure-port=6443
            - --client-ca-file=/pki/ca.crt
            - --tls-cert-file=/pki/tls.crt
            - --tls-private-key-file=/pki/tls.key
            - --service-account-issuer=https://{{ $n }}-kube.{{ .Release.Namespace }}.svc
            - --service-account-key-file=/sa/tls.crt
            - --service-account-signing-key-file=/sa/tls.key
            - --token-auth-file=/tokens/tokens.csv
            - --authorization-mode=RBAC
          ports:
            - name: https
              containerPort: 6443
          volumeMounts:
            - name: pki
              mountPath: /pki
              readOnly: true
            - name: sa
              mountPath: /sa
              readOnly: true
            - name: tokens
              mountPath: /tokens
              readOnly: true
      volumes:
        - name: pki
          secret:
            secretName: {{ $n }}-kube-ca
        - name: sa
          secret:
            secretName: {{ $n }}-kube-sa
        - name: tokens
          secret:
            secretName: {{ $n }}-kube-tokens
---
apiVersion: apps/v1
kind: Deployment
metadata:
  name: {{ $n }}-kube-controller-manager
  labels:
    {{- include "tessary.labels" . | nindent 4 }}
spec:
  replicas: 1
  selector:
    matchLabels:
      {{- include "tessary.selector" (list . "kube-controller-manager") | nindent 6 }}
  template:
    metadata:
      labels:
        {{- include "tessary.selector" (list . "kube-controller-manager") | nindent 8 }}
    spec:
      serviceAccountName: {{ $n }}-kube
      {{- include "tessary.scheduling" . | nindent 6 }}
      containers:
        - name: kube-controller-manager
          image: {{ .Values.hoskKube.image }}
          command:
            - kube-controller-manager
            - --kubeconfig=/kube/kubeconfig
            - --service-account-private-key-file=/sa/tls.key
            - --controllers=namespace,garbagecollector,serviceaccount-token
          volumeMounts:
            - name: kube
              mountPath: /kube
              readOnly: true
            - name: sa
              mountPath: /sa
              readOnly: true
      volumes:
        - name: kube
          secret:
            secretName: {{ $n }}-kube-controllers
        - name: sa
          secret:
            secretName: {{ $n }}-kube-sa
---
apiVersion: v1
kind: Service
metadata:
  name: {{ $n }}-kube
  labels:
    {{- include "tessary.labels" . | nindent 4 }}
spec:
  selector:
    {{- include "tessary.selector" (list . "kube-apiserver") | nindent 4 }}
  ports:
    - name: https
      port: 443
      targetPort: https
{{- end }}
