{{- $n := include "tessary.name" . }}
{{- if .Values.ca.generate }}
{{- $ca := genCA (printf "%s-ca" $n) 3650 }}
{{- $svc := printf "%s.%s.svc" $n .Release.Namespace }}
{{- $api := genSignedCert (printf "%s-api" $n) nil (list (printf "%s-api" $n) (printf "%s-api.%s.svc" $n .Release.Namespace)) 3650 $ca }}
{{- $wh := genSignedCert (printf "%s-webhooks" $n) nil (list (printf "%s-webhooks" $n) (printf "%s-webhooks.%s.svc" $n .Release.Namespace)) 3650 $ca }}
apiVersion: v1
kind: Secret
metadata:
  name: {{ .Values.ca.secretName }}
  labels:
    {{- include "tessary.labels" . | nindent 4 }}
type: kubernetes.io/tls
data:
  tls.crt: {{ $ca.Cert | b64enc }}
  tls.key: {{ $ca.Key | b64enc }}
  ca.crt: {{ $ca.Cert | b64enc }}
---
apiVersion: v1
kind: Secret
metadata:
  name: {{ $n }}-api-tls
  labels:
    {{- include "tessary.labels" . | nindent 4 }}
type: kubernetes.io/tls
data:
  tls.crt: {{ $api.Cert | b64enc }}
  tls.key: {{ $api.Key | b64enc }}
  ca.crt: {{ $ca.Cert | b64enc }}
---
apiVersion: v1
kind: Secret
metadata:
  name: {{ $n }}-webhooks-tls
  labels:
    {{- include "tessary.labels" . | nindent 4 }}
type: kubernetes.io/tls
data:
  tls.crt: {{ $wh.Cert | b64enc }}
  tls.key: {{ $wh.Key | b64enc }}
  ca.crt: {{ $ca.Cert | b64enc }}
---
{{- end }}
apiVersion: v1
kind: Secret
metadata:
  name: {{ $n }}-idp
  labels:
    {{- include "tessary.labels" . | nindent 4 }}
type: Opaque
stringData:
  TQ_IDP_SERVER_URL: {{ .Values.idp.serverUrl | quote }}
  TQ_IDP_CLIENT_ID: {{ .Values.idp.clientId | quote }}
  TQ_IDP_CLIENT_SECRET: {{ .Values.idp.clientSecret | quote }}
---
# Made again before every install and upgrade: the installer reads the
# administrator token from here.
apiVersion: v1
kind: Secret
metadata:
  name: {{ $n }}-api
  labels:
    {{- include "tessary.labels" . | nindent 4 }}
  annotations:
    helm.sh/hook: pre-install,pre-upgrade
    helm.sh/hook-delete-policy: before-hook-creation
type: Opaque
stringData:
  TQ_ADMIN_TOKEN: {{ default (randAlphaNum 64) .Values.api.adminToken | quote }}
---
apiVersion: v1
kind: Secret
metadata:
  name: {{ $n }}-api-static
  labels:
    {{- include "tessary.labels" . | nindent 4 }}
type: Opaque
stringData:
  TQ_CLOUD: {{ .Values.preInstall.cloud | quote }}
  TQ_CLOUD_REGION: {{ .Values.preInstall.cloudRegion | quote }}
  TQ_CLOUD_ACCOUNT_ID: {{ .Values.preInstall.cloudAccountID | quote }}
  TQ_CLUSTER_NAME: {{ .Values.preInstall.clusterName | quote }}
  TQ_DOMAIN: {{ .Values.preInstall.domain | quote }}
  TQ_API_URL: {{ .Values.api.endpoint.url | quote }}
  TQ_PORTAL_URL: {{ .Values.ui.endpoint.url | quote }}
  TQ_MANAGED_CLUSTER: {{ .Values.api.tqManagedTqCluster | quote }}
  TQ_AWS_IAM_IDENTITY: {{ .Values.api.aws.tessaryIamIdentity | quote }}
  TQ_AWS_OIDC_PROVIDER: {{ .Values.api.aws.tessaryClusterOidcProvider | quote }}
  TQ_AWS_KMS_ARN: {{ .Values.api.aws.kmsArn | quote }}
  TQ_AZURE_MSI_CLIENT_ID: {{ .Values.api.azure.tessaryMsiClientId | quote }}
  TQ_AZURE_CLUSTER_ID: {{ .Values.api.azure.tessaryClusterId | quote }}
  TQ_OPTIONAL_TELEMETRY: {{ .Values.telemetry.enableOptionalTelemetry | quote }}
---
# The Quillon collector's token; made once, kept across upgrades.
apiVersion: v1
kind: Secret
metadata:
  name: {{ $n }}-quillon-token
  labels:
    {{- include "tessary.labels" . | nindent 4 }}
  annotations:
    helm.sh/hook: pre-install
    helm.sh/hook-delete-policy: before-hook-creation
type: Opaque
stringData:
  TQ_QUILLON_TOKEN: {{ randAlphaNum 32 | quote }}
{{- with .Values.honeycombApiKey }}
---
apiVersion: v1
kind: Secret
metadata:
  name: {{ $n }}-telemetry
  labels:
    {{- include "tessary.labels" $ | nindent 4 }}
type: Opaque
stringData:
  TQ_TELEMETRY_KEY: {{ . | quote }}
{{- end }}
