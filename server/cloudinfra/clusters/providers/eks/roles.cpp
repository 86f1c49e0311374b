// The identities around a cluster: the IAM roles of its control plane and
// node pools, its OIDC identity provider, the administrators of its
// "aws-auth" map and the pod-security objects of every authenticated user.
#include "lib/aws/iam.h"
#include "lib/kube/client.h"
#include "lib/kube/unstructured.h"
#include "lib/yaml/yaml.h"
#include "pkg/utils/cloud/aws/iam.h"
#include "pkg/utils/kubernetes/kubernetes.h"
#include "server/cloudinfra/clusters/apis/compute/v2beta1/cluster.h"
#include "server/cloudinfra/clusters/providers/eks/eks.h"

namespace tq::server::cloudinfra::clusters::providers::eks {
namespace {

// These three keys are what survives a round trip through ParseMapRoles and WriteMapRoles. To
// carry a further key of an entry, add it here and in both functions.
struct roleMapping {  // NOLINT: the spec's name
  std::string RoleARN;
  std::string Username;
  std::vector<std::string> Groups;
};

// Each role method builds its own client from the provider's session, so none is kept between
// calls. The IAM service is made from the same session that the client holds, which keeps both on
// one set of settings.
utils::cloud::aws::IamClient Iam(const AwsSession& s) {
  utils::cloud::aws::IamClient c;
  c.session = s.session;
  c.svc = std::make_shared<awslib::IAM>(s.session);
  return c;
}

// The issuer may be absent or present but empty, and both mean that there is nothing to connect
// to. ensureOIDCConnector takes false as a reason to wait, ensureOIDCConnectorDeletion as nothing
// left to do.
bool hasOIDCConnector(const awslib::EksCluster& c) {
  return c.OidcIssuer && !c.OidcIssuer->empty();
}

// Reads the list strictly: one malformed entry fails the whole text. That lets updateClusterAdmins
// stop before it writes, instead of saving a list that lacks an entry it could not read. An empty
// list is valid and gives an empty vector.
Result<std::vector<roleMapping>> ParseMapRoles(const std::string& text) {
  TQ_ASSIGN_OR_RETURN(std::string json_text, yaml::YAMLToJSON(text));
  // Exceptions are switched off for this parse. Bad text yields a discarded value, which is not an
  // array, so the check below covers both cases.
  json::Value doc = json::Value::parse(json_text, nullptr, false);
  if (!doc.is_array()) return Error("not a list");
  std::vector<roleMapping> out;
  // A missing or null key reads as an empty string, but a value of another type is an error:
  // "username: 123" gives "username is not text".
  auto str = [](const json::Value& o, const char* k) -> Result<std::string> {
    auto it = o.find(k);
    if (it == o.end() || it->is_null()) return std::string();
    if (!it->is_string()) return Errorf("{} is not text", k);
    return it->get<std::string>();
  };
  for (const auto& e : doc) {
    if (!e.is_object()) return Error("not a mapping");
    roleMapping m;
    TQ_ASSIGN_OR_RETURN(m.RoleARN, str(e, "rolearn"));
    TQ_ASSIGN_OR_RETURN(m.Username, str(e, "username"));
    if (auto g = e.find("groups"); g != e.end() && !g->is_null()) {
      if (!g->is_array()) return Error("groups is not a list");
      for (const auto& v : *g) {
        if (!v.is_string()) return Error("a group is not text");
        m.Groups.push_back(v.get<std::string>());
      }
    }
    out.push_back(std::move(m));
  }
  return out;
}

// The counterpart of ParseMapRoles; entries and their groups keep the order they have in the
// vector.
Result<std::string> WriteMapRoles(const std::vector<roleMapping>& roles) {
  using yaml::OrderedNode;
  // The ordered writer takes a mapping at the root: each entry is written as
  // one and placed under a "- " as a block sequence item.
  if (roles.empty()) return std::string("[]\n");
  std::string out;
  for (const auto& r : roles) {
    OrderedNode m = OrderedNode::Map();
    m.Add("rolearn", OrderedNode::String(r.RoleARN));
    m.Add("username", OrderedNode::String(r.Username));
    OrderedNode groups = OrderedNode::Seq();
    for (const auto& g : r.Groups) groups.items.push_back(OrderedNode::String(g));
    m.Add("groups", std::move(groups));
    TQ_ASSIGN_OR_RETURN(std::string item, yaml::MarshalOrdered(m));
    bool first = true;
    size_t start = 0;
    // A final newline must not produce a blank line. For "a\n" the newline is at 1, start becomes
    // 2, which is the size, and the loop ends. Text without a final newline ends at its size and
    // still gets one.
    while (start < item.size()) {
      size_t end = item.find('\n', start);
      if (end == std::string::npos) end = item.size();
      // Only the first line of an item carries the dash. The others are indented by two blanks to
      // stay in the same mapping: "rolearn: a", "username: b" becomes "- rolearn: a", "  username:
      // b".
      out += first ? "- " : "  ";
      out.append(item, start, end - start);
      out += '\n';
      first = false;
      start = end + 1;
    }
  }
  return out;
}

// The role stands before the binding whose roleRef names it, and ensurePSPsDisabled creates them
// in this order. Together they let the group system:authenticated use the eks.privileged policy.
const char* const kPSPs[] = {
    R"(apiVersion: rbac.authorization.k8s.io/v1
kind: ClusterRole
metadata:
  name: eks:podsecuritypolicy:privileged
  labels:
    kubernetes.io/cluster-service: "true"
    eks.amazonaws.com/component: pod-security-policy
rules:
- apiGroups:
  - policy
  resourceNames:
  - eks.privileged
  resources:
  - podsecuritypolicies
  verbs:
  - use
)",
    R"(apiVersion: rbac.authorization.k8s.io/v1
kind: ClusterRoleBinding
metadata:
  name: eks:podsecuritypolicy:authenticated
  annotations:
    kubernetes.io/description: Allow all authenticated users to create privileged pods.
  labels:
    kubernetes.io/cluster-service: "true"
    eks.amazonaws.com/component: pod-security-policy
roleRef:
  apiGroup: rbac.authorization.k8s.io
  kind: ClusterRole
  name: eks:podsecuritypolicy:privileged
subjects:
- kind: Group
  apiGroup: rbac.authorization.k8s.io
  name: system:authenticated
)"};

}  // namespace

Result<std::string> eksProvider::ensureClusterRole(const Context& ctx) {
  auto iam = Iam(sess);
  TQ_ASSIGN_OR_RETURN(awslib::Role role,
                      iam.EnsureEKSClusterRole(ctx, cluster->spec.cloud_resource_name));
  return role.Arn;
}

// DeleteRole takes the finished role name, so the suffix is added here, while ensureClusterRole
// hands over the bare resource name. For "prod" the role deleted is "prod-eks-cluster".
Result<void> eksProvider::ensureClusterRoleDeletion(const Context& ctx) {
  auto iam = Iam(sess);
  return iam.DeleteRole(ctx, cluster->spec.cloud_resource_name + "-eks-cluster");
}

// The cluster's name goes in front of the pool's, so that equally named pools of two clusters get
// separate roles: cluster "prod" and pool "workers" give "prod-workers".
Result<std::string> eksProvider::ensureNodePoolRole(const Context& ctx,
                                                    const compute::NodePoolSpec& pool) {
  auto iam = Iam(sess);
  TQ_ASSIGN_OR_RETURN(
      awslib::Role role,
      iam.EnsureEKSNodePoolRole(
          ctx, fmt::format("{}-{}", cluster->spec.cloud_resource_name, pool.cloud_resource_name),
          GetClusterNodepoolTags(*cluster, pool)));
  return role.Arn;
}

// The name is used as it comes, without the cluster prefix, so callers pass the full form that
// ensureNodePoolRole builds.
Result<void> eksProvider::ensureNodePoolRoleDeletion(const Context& ctx, const std::string& name) {
  auto iam = Iam(sess);
  return iam.DeleteRole(ctx, name);
}

// Missing credentials give an empty account and a missing issuer an empty URL. Both callers check
// hasOIDCConnector first, so the issuer is set by the time this runs.
Result<std::unique_ptr<OIDCConnector>> eksProvider::getOIDCConnector(const awslib::EksCluster& c) {
  std::string account = sess.credentials ? sess.credentials->AccountID : "";
  return NewOIDCConnector(std::make_shared<awslib::IAM>(sess.session), account,
                          c.OidcIssuer.value_or(""), c.Tags, extra_ca_pem);
}

// Needs the cluster to exist, since the issuer is read from it. Only a not-found error is turned
// into ErrClusterNotFound; other errors pass through unchanged.
Result<std::optional<Status>> eksProvider::ensureOIDCConnector(const Context& ctx) {
  auto c = findCluster(ctx);
  if (!c) {
    if (IsNotFound(c.error())) return Error(ErrClusterNotFound);
    return std::move(c).error();
  }
  Status s;
  s.Name = c->Name;
  // Without an issuer this is not a failure: the caller gets a provisioning status, and a later
  // call can carry on from here.
  if (!hasOIDCConnector(*c)) {
    s.Status = std::string(compute::kProvisioningProvisioning);
    return std::optional(s);
  }
  TQ_ASSIGN_OR_RETURN(auto connector, getOIDCConnector(*c));
  TQ_ASSIGN_OR_RETURN(bool exists, connector->Exists(ctx));
  if (exists) {
    TQ_TRY(connector->Update(ctx));
  } else {
    TQ_TRY(connector->Create(ctx));
  }
  // The status comes from the cluster's own state and is reached only once the connector has been
  // created or updated without error.
  s.Status = DeriveStatus(c->Status);
  return std::optional(s);
}

// The issuer is looked up on the live cluster, so this has to run before the cluster itself is
// deleted. A missing issuer or an absent connector counts as success, which makes repeated calls
// harmless.
Result<void> eksProvider::ensureOIDCConnectorDeletion(const Context& ctx) {
  auto c = findCluster(ctx);
  if (!c) {
    if (IsNotFound(c.error())) return Error(ErrClusterNotFound);
    return std::move(c).error();
  }
  if (!hasOIDCConnector(*c)) return Ok();
  TQ_ASSIGN_OR_RETURN(auto connector, getOIDCConnector(*c));
  TQ_ASSIGN_OR_RETURN(bool exists, connector->Exists(ctx));
  if (exists) TQ_TRY(connector->Delete(ctx));
  return Ok();
}

// Makes admin_arns the full list of roles in the admin group: listed roles are added or reset,
// unlisted ones lose their entry, and entries outside the group are kept. An empty list therefore
// removes every entry of the group, whereas absent EKS details leave the cluster untouched.
Result<void> eksProvider::updateClusterAdmins(const Context& ctx) {
  const auto& pd = cluster->spec.shared.provider_details;
  if (!pd || !pd->eks) return Ok();
  const std::vector<std::string>& admins = pd->eks->admin_arns;
  auto client = GetClient(ctx);
  if (!client) {
    return WrapDash(client.error(), "unable to obtain cluster client for updating admin access");
  }
  // The binding is ensured before the map is changed, so the group already has its rights when a
  // role is first mapped to it.
  kube::Unstructured binding(json::Value{
      {"apiVersion", "rbac.authorization.k8s.io/v1"},
      {"kind", "ClusterRoleBinding"},
      {"metadata", {{"name", std::string(kAdminGroup)}}},
      {"subjects",
       {{{"kind", "Group"}, {"apiGroup", "rbac.authorization.k8s.io"}, {"name", kAdminGroup}}}},
      {"roleRef",
       {{"apiGroup", "rbac.authorization.k8s.io"},
        {"kind", "ClusterRole"},
        {"name", "cluster-admin"}}}});
  if (auto r = utils::kubernetes::CreateOrUpdate(**client, binding); !r) {
    return WrapDash(r.error(), fmt::format("unable to ensure {}", kAdminGroup));
  }
  kube::Unstructured cm;
  cm.SetAPIVersion("v1");
  cm.SetKind("ConfigMap");
  cm.SetNamespace("kube-system");
  cm.SetName("aws-auth");
  // The lookup fills cm with the live object. When the map is absent the method fails and does not
  // create one.
  auto found = utils::kubernetes::GetIfExists(**client, cm);
  if (!found) return WrapDash(found.error(), "unable to access aws-auth configmap");
  if (!*found) return Error(ErrAWSAuthNotFound);
  // This refers into cm itself, so setting mapRoles below changes the object that is saved, and
  // its other keys stay as they were read.
  auto& data = cm.Object()["data"];
  std::string text = data.is_object() && data.contains("mapRoles") && data["mapRoles"].is_string()
                         ? data["mapRoles"].get<std::string>()
                         : "";
  // An absent, non-text or empty value stops here. A list without entries still passes, because
  // WriteMapRoles writes it as "[]".
  if (text.empty()) return Error("mapRoles key data in cluster is missing");
  auto parsed = ParseMapRoles(text);
  if (!parsed) return Error("unable to parse aws-auth roles data");
  std::vector<roleMapping> roles = std::move(*parsed);
  for (const auto& arn : admins) {
    // The ARN also serves as the username. An existing entry is replaced whole, so its former
    // username and groups do not remain.
    roleMapping admin{arn, arn, {std::string(kAdminGroup)}};
    auto it = std::find_if(roles.begin(), roles.end(),
                           [&](const roleMapping& m) { return m.RoleARN == arn; });
    if (it != roles.end()) {
      *it = admin;
    } else {
      roles.push_back(admin);
    }
  }
  std::vector<roleMapping> kept;
  // With admins {a}, entries a and b in the admin group and a node role n outside it, a and n are
  // kept and b is dropped.
  for (auto& m : roles) {
    bool admin_group = std::find(m.Groups.begin(), m.Groups.end(), kAdminGroup) != m.Groups.end();
    if (!admin_group || std::find(admins.begin(), admins.end(), m.RoleARN) != admins.end()) {
      kept.push_back(std::move(m));
    }
  }
  auto written = WriteMapRoles(kept);
  if (!written) return WrapDash(written.error(), "unable to create yaml from config data");
  data["mapRoles"] = *written;
  if (auto r = utils::kubernetes::CreateOrUpdate(**client, cm); !r) {
    return WrapDash(r.error(), "unable to save aws-auth config map");
  }
  return Ok();
}

// Objects that already exist are left as they are, unlike the binding in updateClusterAdmins, so
// repeated calls change nothing. The first failure ends the loop.
Result<void> eksProvider::ensurePSPsDisabled(const Context& ctx) {
  auto client = GetClient(ctx);
  if (!client) {
    return WrapDash(client.error(), "unable to obtain cluster client for updating admin access");
  }
  for (const char* manifest : kPSPs) {
    auto json_text = yaml::YAMLToJSON(manifest);
    if (!json_text)
      return json_text.error().Wrap(fmt::format("failed to decode PSP {}, error", manifest));
    kube::Unstructured obj(json::Value::parse(*json_text));
    if (auto r = utils::kubernetes::CreateIfNotExist(**client, obj); !r) {
      return r.error().Wrap(fmt::format("failed to apply privileged PSP {}", obj.GetName()));
    }
  }
  return Ok();
}

}  // namespace tq::server::cloudinfra::clusters::providers::eks
