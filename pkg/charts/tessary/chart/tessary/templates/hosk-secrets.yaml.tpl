{{- $n := include "tessary.name" . }}
{{- if .Values.hosk }}
{{- $ns := .Release.Namespace }}
{{- /* Kept across upgrades: a new authority or token would cut off every client. */}}
{{- $old := lookup "v1" "Secret" $ns (printf "%s-kube-ca" $n) }}
{{- $caCrt := "" }}{{ $caKey := "" }}{{ $crt := "" }}{{ $key := "" }}
{{- $oldData := (($old).data) | default dict }}
{{- if and (hasKey $oldData "ca.crt") (hasKey $oldData "tls.crt") (hasKey $oldData "tls.key") }}
{{- $caCrt = index $oldData "ca.crt" | b64dec }}{{ $crt = index $oldData "tls.crt" | b64dec }}{{ $key = index $oldData "tls.key" | b64dec }}
{{- else }}
{{- $ca := genCA (printf "%s-kube-ca" $n) 3650 }}
{{- /* The public host name only when the API is exposed: a name may not be empty. */}}
{{- $names := list (printf "%s-kube" $n) (printf "%s-kube.%s.svc" $n $ns) }}
{{- with .Values.hoskKube.ingress.hostname }}{{ $names = append $names . }}{{ end }}
{{- $srv := genSignedCert (printf "%s-kube" $n) nil $names 3650 $ca }}
{{- $caCrt = $ca.Cert }}{{ $crt = $srv.Cert }}{{ $key = $srv.Key }}
{{- end }}
{{- $oldTokens := lookup "v1" "Secret" $ns (printf "%s-kube-tokens" $n) }}
{{- $admin := randAlphaNum 32 }}{{ $ctl := randAlphaNum 32 }}{{ $quillon := randAlphaNum 32 }}
{{- $tokenData := (($oldTokens).data) | default dict }}
{{- if and (hasKey $tokenData "admin") (hasKey $tokenData "controllers") (hasKey $tokenData "quillon") }}
{{- $admin = index $tokenData "admin" | b64dec }}{{ $ctl = index $tokenData "controllers" | b64dec }}{{ $quillon = index $tokenData "quillon" | b64dec }}
{{- end }}
{{- $oldSupport := lookup "v1" "Secret" $ns (printf "%s-kube-support" $n) }}
{{- $support := default (randAlphaNum 32) .Values.hoskKube.supportToken }}
{{- $supportData := (($oldSupport).data) | default dict }}
{{- if and (hasKey $supportData "TQ_KUBE_API_SUPPORT_TOKEN") (not .Values.hoskKube.supportToken) }}
{{- $support = index $supportData "TQ_KUBE_API_SUPPORT_TOKEN" | b64dec }}
{{- end }}
{{- $server := printf "https://%s-kube.%s.svc" $n $ns }}
apiVersion: v1
kind: Secret
metadata:
  name: {{ $n }}-kube-ca
  labels:
    {{- include "tessary.labels" . | nindent 4 }}
type: kubernetes.io/tls
data:
  ca.crt: {{ $caCrt | b64enc }}
  tls.crt: {{ $crt | b64enc }}
  tls.key: {{ $key | b64enc }}
---
apiVersion: v1
kind: Secret
metadata:
  name: {{ $n }}-kube-tokens
  labels:
    {{- include "tessary.labels" . | nindent 4 }}
type: Opaque
stringData:
  admin: {{ $admin | quote }}
  controllers: {{ $ctl | quote }}
  quillon: {{ $quillon | quote }}
  tokens.csv: |
    {{ $admin }},tessary-services,1,system:masters
    {{ $ctl }},tessary-controllers,2,system:masters
    {{ $quillon }},tessary-quillon,3,system:masters
    {{ $support }},tessary-support,4,system:masters
---
apiVersion: v1
kind: Secret
metadata:
  name: {{ $n }}-kube-sa
  labels:
    {{- include "tessary.labels" . | nindent 4 }}
type: kubernetes.io/tls
data:
  tls.crt: {{ $crt | b64enc }}
  tls.key: {{ $key | b64enc }}
---
apiVersion: v1
kind: Secret
metadata:
  name: {{ $n }}-kube-support
  labels:
    {{- include "tessary.labels" . | nindent 4 }}
type: Opaque
stringData:
  TQ_KUBE_API_SUPPORT_TOKEN: {{ $support | quote }}
{{- range $who, $token := dict "controllers" $ctl "quillon" $quillon "services" $admin }}
---
apiVersion: v1
kind: Secret
metadata:
  name: {{ $n }}-kube-{{ $who }}
  labels:
    {{- include "tessary.labels" $ | nindent 4 }}
type: Opaque
stringData:
  kubeconfig: |
    apiVersion: v1
    kind: Config
    clusters:
      - name: hosk
        cluster:
          server: {{ $server }}
          certificate-authority-data: {{ $caCrt | b64enc }}
    users:
      - name: {{ $who }}
        user:
          token: {{ $token }}
    contexts:
      - name: hosk
        context:
          cluster: hosk
          user: {{ $who }}
    current-context: hosk
{{- end }}
{{- end }}
