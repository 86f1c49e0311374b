// The built-in package definitions, held as YAML text in the program.
// Seeded once from the definition table and maintained by hand.
#include "pkg/opinion/defaults/defaults.h"

namespace tq::opinion::defaults {

namespace {

// One named document in the table below. Both views point at string literals, which live as long
// as the program, so entries can be handed out without copying or freeing. The table's order is
// visible to callers: AssetNames follows it, and the tests compare names and decoded packages with
// it by index. A new definition therefore needs its place chosen, for instance external-dns-aws
// before its azure and gcp siblings, because a search by chart name that stops at the first match
// lands on the earliest of the three.
struct EmbeddedFile {
  // The lookup key, made of the document's metadata.name plus ".yaml", as in "cert-manager.yaml"
  // for cert-manager. It follows the package name, not the chart or release name: the chart
  // snapshot-controller is found under "aws-ebs-csi-snapshot-controller.yaml". The dependencies
  // lists use that same package name without the suffix, so renaming a package means changing its
  // key, its metadata.name and each dependency that mentions it.
  std::string_view name;
  // The YAML exactly as written between the raw string marks, starting right after the opening
  // parenthesis and ending with a newline. Indentation is part of the data, so the text can't be
  // re-indented to suit the C++ around it. Quotes matter too: without them "1.21" would be read as
  // a number and "true" as a boolean, where labels, annotations and selector values need strings.
  // spec.version must stay in step with the helm version, as "4.6.1-2" does with "4.6.1". Each
  // value written as "injected" has a valuesFrom entry with the same path, so the two are added or
  // removed together.
  std::string_view text;
};

// In the order of the definition table.
constexpr EmbeddedFile kAssets[] = {
    {"aad-pod-identity.yaml", R"yaml(apiVersion: package.corvane.io/v2beta1
kind: Package
metadata:
  name: aad-pod-identity
  annotations:
    corvane.io/builtin: "true"
    corvane.io/readonly: "true"
  labels:
    channels.corvane.io/default: "true"
spec:
  name: AAD pod identity
  summary: Pod identity services for AKS clusters
  version: "4.1.17-1"
  installNamespace: kube-system
  releaseName: aad-pod-identity
  source:
    helm:
      name: aad-pod-identity
      url: http://tessary-charts.tessary-system.svc:8080
      version: "4.1.17"
  selectors:
    matchExpressions:
    - key: corvane.io/managementcluster
      operator: DoesNotExist
    - key: corvane.io/channel
      operator: In
      values:
      - "default"
    - key: corvane.io/provider
      operator: In
      values:
      - "AKS"
  values:
    nmi:
      allowNetworkPluginKubenet: true
    rbac:
      allowAccessToSecrets: false
    forceNamespaced: "false"
)yaml"},
    {"aws-ebs-csi-driver.yaml", R"yaml(---
apiVersion: package.corvane.io/v2beta1
kind: Package
metadata:
  name: aws-ebs-csi-driver
spec:
  name: EBS CSI Storage Driver (AWS)
  summary: Volumes for EKS clusters backed by AWS EBS
  version: "2.19.0-1"
  installNamespace: kube-system
  releaseName: aws-ebs-csi-driver
  dependencies:
  - aws-ebs-csi-snapshot-controller
  - aws-ebs-csi-snapshot-validation-webhook
  skipTests: true
  source:
    helm:
      name: aws-ebs-csi-driver
      url: http://tessary-charts.tessary-system.svc:8080
      version: "2.19.0"
  selectors:
    matchExpressions:
    - key: corvane.io/provider
      operator: In
      values:
      - "EKS"
  values:
    controller:
      serviceAccount:
        create: true
        name: ebs-csi-controller-sa
    storageClasses:
    - name: gp3
      annotations:
        storageclass.kubernetes.io/is-default-class: "true"
      volumeBindingMode: WaitForFirstConsumer
      parameters:
        type: gp3
        encrypted: "true"
  workloadIdentity:
    role: None
    clusterServiceAccount:
      namespace: kube-system
      name: ebs-csi-controller-sa
    providerDetails:
      aws:
        iamPolicies:
        - arn:aws:iam::aws:policy/service-role/AmazonEBSCSIDriverPolicy
        customIAMPolicy: {"Version":"2012-10-17","Statement":[{"Effect":"Allow","Action":["kms:CreateGrant","kms:ListGrants","kms:RevokeGrant"],"Resource":["*"],"Condition":{"Bool":{"kms:GrantIsForAWSResource":"true"}}},{"Effect":"Allow","Action":["kms:Encrypt","kms:Decrypt","kms:ReEncrypt*","kms:GenerateDataKey*","kms:DescribeKey"],"Resource":["*"]}]}
        helmServiceAccountAnnotationsPaths:
        - controller.serviceAccount.annotations
)yaml"},
    {"aws-ebs-csi-snapshot-controller.yaml", R"yaml(---
apiVersion: package.corvane.io/v2beta1
kind: Package
metadata:
  name: aws-ebs-csi-snapshot-controller
spec:
  name: EBS CSI Snapshot Controller (AWS)
  summary: Snapshot support for EKS clusters backed by AWS EBS
  version: "1.7.2-1"
  installNamespace: snapshot-controller
  releaseName: snapshot-controller
  source:
    helm:
      name: snapshot-controller
      url: http://tessary-charts.tessary-system.svc:8080
      version: "1.7.2"
  selectors:
    matchExpressions:
    - key: corvane.io/provider
      operator: In
      values:
      - "EKS"
  values:
    replicaCount: 2
)yaml"},
    {"aws-ebs-csi-snapshot-validation-webhook.yaml", R"yaml(---
apiVersion: package.corvane.io/v2beta1
kind: Package
metadata:
  name: aws-ebs-csi-snapshot-validation-webhook
spec:
  name: EBS CSI Snapshot Validator (AWS)
  summary: Snapshot validation for EKS clusters backed by AWS EBS
  version: "1.7.1-1"
  installNamespace: snapshot-controller
  releaseName: snapshot-validation-webhook
  source:
    helm:
      name: snapshot-validation-webhook
      url: http://tessary-charts.tessary-system.svc:8080
      version: "1.7.1"
  selectors:
    matchExpressions:
    - key: corvane.io/provider
      operator: In
      values:
      - "EKS"
  values:
    replicaCount: 1
)yaml"},
    {"cert-manager.yaml", R"yaml(apiVersion: package.corvane.io/v2beta1
kind: Package
metadata:
  name: cert-manager
  annotations:
    corvane.io/builtin: "true"
    corvane.io/readonly: "true"
  labels:
    channels.corvane.io/default: "true"
spec:
  name: Cert manager
  summary: Self-served certificates for cluster workloads
  version: "1.12.0-1"
  installNamespace: cert-manager
  releaseName: cert-manager
  source:
    helm:
      name: cert-manager
      url: http://tessary-charts.tessary-system.svc:8080
      version: "1.12.0"
  selectors:
    matchExpressions:
    - key: corvane.io/managementcluster
      operator: DoesNotExist
    - key: corvane.io/channel
      operator: In
      values:
      - "default"
  values:
    installCRDs: true
    resources:
      requests:
        cpu: 10m
        memory: 64Mi
    securityContext:
      runAsNonRoot: true
  workloadIdentity:
    role: CertManager
    clusterServiceAccount:
      namespace: cert-manager
      name: cert-manager
    providerDetails:
      aws:
        helmServiceAccountAnnotationsPaths:
        - serviceAccount.annotations
      azure:
        helmPodLabelsPaths:
        - podLabels
        helmPodSelector: cert-manager
      gcp:
        helmServiceAccountAnnotationsPaths:
        - serviceAccount.annotations
)yaml"},
    {"cluster-autoscaler.yaml", R"yaml(apiVersion: package.corvane.io/v2beta1
kind: Package
metadata:
  name: cluster-autoscaler
  annotations:
    corvane.io/builtin: "true"
    corvane.io/readonly: "true"
  labels:
    channels.corvane.io/default: "true"
spec:
  name: Cluster autoscaler
  summary: Scales node pools up and down on demand
  version: "9.29.0-2"
  installNamespace: kube-system
  releaseName: cluster-autoscaler
  source:
    helm:
      name: cluster-autoscaler
      url: http://tessary-charts.tessary-system.svc:8080
      version: "9.29.0"
  selectors:
    matchExpressions:
    - key: corvane.io/channel
      operator: In
      values:
      - "default"
    - key: corvane.io/provider
      operator: In
      values:
      - "EKS"
  values:
    autoDiscovery:
      clusterName: injected
    awsRegion: injected
    rbac:
      serviceAccount:
        name: cluster-autoscaler
    extraArgs:
      balance-similar-node-groups: true
      skip-nodes-with-system-pods: false
  valuesFrom:
  - cluster:
      path: autoDiscovery.clusterName
      key: cloudResourceName
  - cluster:
      path: awsRegion
      key: region
  workloadIdentity:
    role: ClusterAutoscaler
    clusterServiceAccount:
      namespace: kube-system
      name: cluster-autoscaler
    providerDetails:
      aws:
        helmServiceAccountAnnotationsPaths:
        - rbac.serviceAccount.annotations
)yaml"},
    {"external-dns-aws.yaml", R"yaml(apiVersion: package.corvane.io/v2beta1
kind: Package
metadata:
  name: external-dns-aws
  annotations:
    corvane.io/builtin: "true"
    corvane.io/readonly: "true"
  labels:
    channels.corvane.io/default: "true"
spec:
  name: External DNS AWS
  summary: Manages DNS zones in AWS Route 53
  version: "6.20.3-1"
  installNamespace: external-dns
  releaseName: external-dns-aws
  source:
    helm:
      name: external-dns
      url: http://tessary-charts.tessary-system.svc:8080
      version: "6.20.3"
  selectors:
    matchExpressions:
    - key: corvane.io/channel
      operator: In
      values:
      - "default"
    - key: corvane.io/provider
      operator: In
      values:
      - "EKS"
  values:
    provider: aws
    policy: sync
    txtOwnerId: injected
    domainFilters:
    - injected
    aws:
      region: injected
  valuesFrom:
  - cluster:
      path: txtOwnerId
      key: name
  - domain:
      path: domainFilters
      key: domain
      asArray: true
      matchLabels: {}
  - cluster:
      path: aws.region
      key: region
  workloadIdentity:
    role: ExternalDNS
    clusterServiceAccount:
      namespace: external-dns
      name: external-dns
    providerDetails:
      aws:
        helmServiceAccountAnnotationsPaths:
        - serviceAccount.annotations
)yaml"},
    {"external-dns-azure.yaml", R"yaml(apiVersion: package.corvane.io/v2beta1
kind: Package
metadata:
  name: external-dns-azure
  annotations:
    corvane.io/builtin: "true"
    corvane.io/readonly: "true"
  labels:
    channels.corvane.io/default: "true"
spec:
  name: External DNS Azure
  summary: Manages DNS zones in Azure DNS
  version: "6.20.3-1"
  installNamespace: external-dns
  releaseName: external-dns-azure
  source:
    helm:
      name: external-dns
      url: http://tessary-charts.tessary-system.svc:8080
      version: "6.20.3"
  selectors:
    matchExpressions:
    - key: corvane.io/channel
      operator: In
      values:
      - "default"
    - key: corvane.io/provider
      operator: In
      values:
      - "AKS"
  values:
    provider: azure
    policy: sync
    txtOwnerId: injected
    domainFilters:
    - injected
    azure:
      tenantId: injected
      subscriptionId: injected
      resourceGroup: injected
      useWorkloadIdentityExtension: true
  valuesFrom:
  - cluster:
      path: txtOwnerId
      key: name
  - domain:
      path: domainFilters
      key: domain
      asArray: true
      matchLabels: {}
  - cloudAccessConfig:
      path: azure.tenantId
      key: tenantId
  - cloudAccessConfig:
      path: azure.subscriptionId
      key: subscriptionId
  - cluster:
      path: azure.resourceGroup
      key: cloudResourceName
  workloadIdentity:
    role: ExternalDNS
    clusterServiceAccount:
      namespace: external-dns
      name: external-dns
    providerDetails:
      azure:
        helmPodLabelsPaths:
        - podLabels
        helmPodSelector: external-dns
)yaml"},
    {"external-dns-gcp.yaml", R"yaml(apiVersion: package.corvane.io/v2beta1
kind: Package
metadata:
  name: external-dns-gcp
  annotations:
    corvane.io/builtin: "true"
    corvane.io/readonly: "true"
  labels:
    channels.corvane.io/default: "true"
spec:
  name: External DNS GCP
  summary: Manages DNS zones in GCP Cloud DNS
  version: "6.20.3-1"
  installNamespace: external-dns
  releaseName: external-dns-gcp
  source:
    helm:
      name: external-dns
      url: http://tessary-charts.tessary-system.svc:8080
      version: "6.20.3"
  selectors:
    matchExpressions:
    - key: corvane.io/channel
      operator: In
      values:
      - "default"
    - key: corvane.io/provider
      operator: In
      values:
      - "GKE"
  values:
    provider: google
    policy: sync
    txtOwnerId: injected
    domainFilters:
    - injected
    google:
      project: injected
  valuesFrom:
  - cluster:
      path: txtOwnerId
      key: name
  - domain:
      path: domainFilters
      key: domain
      asArray: true
      matchLabels: {}
  - cloudAccessConfig:
      path: google.project
      key: projectId
  workloadIdentity:
    role: ExternalDNS
    clusterServiceAccount:
      namespace: external-dns
      name: external-dns
    providerDetails:
      gcp:
        helmServiceAccountAnnotationsPaths:
        - serviceAccount.annotations
)yaml"},
    {"ingress-nginx-internal.yaml", R"yaml(apiVersion: package.corvane.io/v2beta1
kind: Package
metadata:
  name: ingress-nginx-internal
  annotations:
    corvane.io/builtin: "true"
    corvane.io/readonly: "true"
  labels:
    channels.corvane.io/default: "true"
spec:
  name: Internal Ingress Nginx
  summary: Internal ingress for cluster workloads (ingress class internal)
  version: "4.6.1-1"
  installNamespace: ingress-internal
  releaseName: ingress-nginx-internal
  source:
    helm:
      name: ingress-nginx
      url: http://tessary-charts.tessary-system.svc:8080
      version: "4.6.1"
  selectors:
    matchExpressions:
    - key: corvane.io/managementcluster
      operator: DoesNotExist
    - key: corvane.io/channel
      operator: In
      values:
      - "default"
    - key: corvane.io/ingressinternal
      operator: In
      values:
      - "true"
  values:
    controller:
      ingressClass: internal
      ingressClassResource:
        name: internal
        controllerValue: k8s.io/internal-ingress-nginx
        default: false
      service:
        internal:
          enabled: true
      replicaCount: 2
)yaml"},
    {"ingress-nginx.yaml", R"yaml(apiVersion: package.corvane.io/v2beta1
kind: Package
metadata:
  name: ingress-nginx
  annotations:
    corvane.io/builtin: "true"
    corvane.io/readonly: "true"
  labels:
    channels.corvane.io/default: "true"
spec:
  name: External Ingress Nginx
  summary: Public ingress for cluster workloads (default ingress class external)
  version: "4.6.1-2"
  installNamespace: ingress
  releaseName: ingress-nginx
  source:
    helm:
      name: ingress-nginx
      url: http://tessary-charts.tessary-system.svc:8080
      version: "4.6.1"
  selectors:
    matchExpressions:
    - key: corvane.io/managementcluster
      operator: DoesNotExist
    - key: corvane.io/channel
      operator: In
      values:
      - "default"
    - key: corvane.io/ingresspublic
      operator: In
      values:
      - "true"
  values:
    controller:
      ingressClass: external
      ingressClassResource:
        name: external
        controllerValue: k8s.io/external-ingress-nginx
        default: true
      replicaCount: 2
      metrics:
        enabled: true
)yaml"},
    {"kyverno.yaml", R"yaml(apiVersion: package.corvane.io/v2beta1
kind: Package
metadata:
  name: kyverno
  annotations:
    corvane.io/builtin: "true"
    corvane.io/readonly: "true"
  labels:
    channels.corvane.io/default: "true"
spec:
  name: Kyverno
  summary: The Kyverno policy engine
  version: "2.7.3-3"
  installNamespace: kyverno
  releaseName: kyverno
  source:
    helm:
      name: kyverno
      url: http://tessary-charts.tessary-system.svc:8080
      version: "2.7.3"
  selectors:
    matchExpressions:
    - key: corvane.io/managementcluster
      operator: DoesNotExist
    - key: corvane.io/channel
      operator: In
      values:
      - "default"
  values:
    replicaCount: 3
    resources:
      limits:
        memory: 384Mi
      requests:
        cpu: 100m
        memory: 128Mi
)yaml"},
    {"metrics-server.yaml", R"yaml(apiVersion: package.corvane.io/v2beta1
kind: Package
metadata:
  name: metrics-server
  annotations:
    corvane.io/builtin: "true"
    corvane.io/readonly: "true"
  labels:
    channels.corvane.io/default: "true"
spec:
  name: Metrics server
  summary: Node metrics for scaling policies
  version: "3.10.0-1"
  installNamespace: kube-system
  releaseName: metrics-server
  dependencies:
  - tigera-operator
  source:
    helm:
      name: metrics-server
      url: http://tessary-charts.tessary-system.svc:8080
      version: "3.10.0"
  selectors:
    matchExpressions:
    - key: corvane.io/channel
      operator: In
      values:
      - "default"
    - key: corvane.io/provider
      operator: In
      values:
      - "EKS"
  values:
    replicas: 2
    containerSecurityContext:
      readOnlyRootFilesystem: true
      runAsNonRoot: true
)yaml"},
    {"psa-operator.yaml", R"yaml(apiVersion: package.corvane.io/v2beta1
kind: Package
metadata:
  name: psa-operator
  annotations:
    corvane.io/builtin: "true"
    corvane.io/readonly: "true"
  labels:
    channels.corvane.io/default: "true"
spec:
  name: PSA Operator
  summary: The pod security admission operator
  version: "0.0.9-1"
  installNamespace: tq-operators
  releaseName: psa-operator
  source:
    helm:
      name: psa-operator
      url: http://tessary-charts.tessary-system.svc:8080
      version: "0.0.9"
  selectors:
    matchExpressions:
    - key: corvane.io/kubernetesversion
      operator: In
      values:
      - "1.21"
      - "1.22"
      - "1.23"
      - "1.24"
    - key: corvane.io/channel
      operator: In
      values:
      - "default"
  values:
    replicaCount: 1
)yaml"},
    {"loamstack-controller-aws.yaml", R"yaml(apiVersion: package.corvane.io/v2beta1
kind: Package
metadata:
  name: loamstack-controller-aws
  annotations:
    corvane.io/builtin: "true"
  labels:
    channels.corvane.io/default: "true"
spec:
  name: Loamstack controller (AWS)
  summary: Cloud resources on AWS through Terraform
  version: "v0.6.8-0"
  installNamespace: terraform-system
  releaseName: loamstack-controller-aws
  source:
    helm:
      name: loamstack-controller
      url: http://tessary-charts.tessary-system.svc:8080
      version: "v0.6.8"
  selectors:
    matchExpressions:
    - key: corvane.io/channel
      operator: In
      values:
      - "default"
    - key: corvane.io/provider
      operator: In
      values:
      - "EKS"
  values:
    replicaCount: 1
    policies:
    - name: approved-modules
      constraints:
        modules:
          allowed:
          - ^git::https://github.com/
    runner:
      grpc:
        maxMessageSize: 30
  workloadIdentity:
    role: TerraformExecutor
    clusterServiceAccount:
      namespace: terraform-system
      name: loamstack-controller
    providerDetails:
      aws:
        helmServiceAccountAnnotationsPaths:
        - serviceAccount.annotations
        - runner.serviceAccount.annotations
)yaml"},
    {"loamstack-controller-azure.yaml", R"yaml(apiVersion: package.corvane.io/v2beta1
kind: Package
metadata:
  name: loamstack-controller-azure
  annotations:
    corvane.io/builtin: "true"
  labels:
    channels.corvane.io/default: "true"
spec:
  name: Loamstack controller (Azure)
  summary: Cloud resources on Azure through Terraform
  version: "v0.6.8-0"
  installNamespace: terraform-system
  releaseName: loamstack-controller-azure
  source:
    helm:
      name: loamstack-controller
      url: http://tessary-charts.tessary-system.svc:8080
      version: "v0.6.8"
  selectors:
    matchExpressions:
    - key: corvane.io/channel
      operator: In
      values:
      - "default"
    - key: corvane.io/provider
      operator: In
      values:
      - "AKS"
  values:
    replicaCount: 1
    policies:
    - name: approved-modules
      constraints:
        modules:
          allowed:
          - ^git::https://github.com/
    runner:
      grpc:
        maxMessageSize: 30
  workloadIdentity:
    role: TerraformExecutor
    clusterServiceAccount:
      namespace: terraform-system
      name: loamstack-controller
    providerDetails:
      azure:
        helmPodLabelsPaths:
        - podLabels
        - runner.pod.labels
        helmPodSelector: loamstack-controller
)yaml"},
    {"tigera-operator.yaml", R"yaml(apiVersion: package.corvane.io/v2beta1
kind: Package
metadata:
  name: tigera-operator
  annotations:
    corvane.io/builtin: "true"
    corvane.io/readonly: "true"
  labels:
    channels.corvane.io/default: "true"
spec:
  name: Tigera operator
  summary: Network traffic policies
  version: "3.25.1-1"
  installNamespace: kube-system
  releaseName: tigera-operator
  source:
    helm:
      name: tigera-operator
      url: http://tessary-charts.tessary-system.svc:8080
      version: "3.25.1"
  selectors:
    matchExpressions:
    - key: corvane.io/channel
      operator: In
      values:
      - "default"
    - key: corvane.io/provider
      operator: In
      values:
      - "EKS"
  values:
    installation:
      kubernetesProvider: EKS
      cni:
        type: AmazonVPC
)yaml"},
};

}  // namespace

// Lists the keys that Asset accepts, in table order, so a caller can walk the names and fetch each
// text in turn. The first name is "aad-pod-identity.yaml" and the last "tigera-operator.yaml".
// Nothing is decoded here, so a malformed document still appears in the list and shows up only
// when its text is parsed.
std::vector<std::string> AssetNames() {
  std::vector<std::string> out;
  // The final size is known, so the vector allocates its storage once.
  out.reserve(std::size(kAssets));
  // Builds an owning string from each view, so a caller may change or keep the result without
  // touching the table.
  for (const auto& a : kAssets) out.emplace_back(a.name);
  return out;
}

// Finds one document by its full key. The match is exact and case-sensitive with the suffix
// included, so "kyverno.yaml" is found and "kyverno" is not. The returned view refers to the
// literal itself: it stays valid for the whole run, and a caller that wants to edit the text must
// copy it first. A leading "---" line is returned as part of the text, not stripped.
Result<std::string_view> Asset(std::string_view name) {
  // A linear scan from the top, which suits a table of 17 entries and needs no sorted order. Names
  // should stay unique, because with two equal keys the later entry could never be reached.
  for (const auto& a : kAssets) {
    if (a.name == name) return a.text;
  }
  // An unknown name is an ordinary error, not a crash or an empty text. Asking for "missing.yaml"
  // gives "open missing.yaml: file does not exist".
  return Errorf("open {}: file does not exist", name);
}

}  // namespace tq::opinion::defaults
