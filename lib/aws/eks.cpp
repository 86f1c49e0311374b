/*
 * Translates between typed EKS inputs and results and the JSON of the service's REST API. A client
 * method builds a path and, where needed, a JSON body, sends them through CallRest on the shared
 * session, and returns early with the error if that fails. Otherwise the read helpers turn the
 * reply into a struct, giving empty values for missing fields instead of an error. The write
 * helpers mostly work the other way round, leaving unset optional values out of the body.
 */
#include "lib/aws/eks.h"

#include <nlohmann/json.hpp>

#include "lib/http/url.h"

namespace tq::aws {
namespace {

using JsonDoc = nlohmann::json;

// find returns end() on anything but an object, so j may also be null or an array. A value of
// another kind, such as a version sent as the number 1.3, gives "" just like a missing key.
std::string EksStr(const JsonDoc& j, const char* k) {
  auto it = j.find(k);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Keeps an absent flag apart from false. The string "false" is not a boolean and also gives
// nullopt.
std::optional<bool> EksBool(const JsonDoc& j, const char* k) {
  auto it = j.find(k);
  if (it == j.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

// Floats are refused even when whole: 3 is read, 3.0 gives nullopt.
std::optional<int64_t> EksInt(const JsonDoc& j, const char* k) {
  auto it = j.find(k);
  if (it == j.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<int64_t>();
}

// Elements that are not strings are skipped, so ["a", 1, "b"] gives two entries and positions may
// differ from the source array. A missing key and an empty array look the same to the caller.
std::vector<std::string> EksStrings(const JsonDoc& j, const char* k) {
  std::vector<std::string> out;
  auto it = j.find(k);
  if (it == j.end() || !it->is_array()) return out;
  for (const auto& v : *it) {
    if (v.is_string()) out.push_back(v.get<std::string>());
  }
  return out;
}

std::map<std::string, std::string> EksMap(const JsonDoc& j, const char* k) {
  std::map<std::string, std::string> out;
  auto it = j.find(k);
  if (it == j.end() || !it->is_object()) return out;
  for (const auto& [key, v] : it->items()) {
    if (v.is_string()) out[key] = v.get<std::string>();
  }
  return out;
}

// Returns a reference into j or to one static empty object, so lookups can be chained without null
// checks or copies. The reference into j is valid only while j lives, so do not keep one taken
// from a temporary.
const JsonDoc& EksObj(const JsonDoc& j, const char* k) {
  static const JsonDoc empty = JsonDoc::object();
  auto it = j.find(k);
  return it != j.end() && it->is_object() ? *it : empty;
}

JsonDoc WriteLogging(const EksLogging& l) {
  JsonDoc groups = JsonDoc::array();
  for (const auto& g : l.ClusterLogging) {
    JsonDoc e = JsonDoc::object();
    e["types"] = g.Types;
    if (g.Enabled) e["enabled"] = *g.Enabled;
    groups.push_back(e);
  }
  return {{"clusterLogging", groups}};
}

// Unset and empty differ here: an unset list is omitted, while a list that is set but empty is
// sent as []. Likewise a flag set to false is sent. With nothing set the result is {}, not null.
JsonDoc WriteVpc(const EksVpcConfigRequest& v) {
  JsonDoc o = JsonDoc::object();
  if (v.SubnetIds) o["subnetIds"] = *v.SubnetIds;
  if (v.SecurityGroupIds) o["securityGroupIds"] = *v.SecurityGroupIds;
  if (v.EndpointPublicAccess) o["endpointPublicAccess"] = *v.EndpointPublicAccess;
  if (v.EndpointPrivateAccess) o["endpointPrivateAccess"] = *v.EndpointPrivateAccess;
  if (v.PublicAccessCidrs) o["publicAccessCidrs"] = *v.PublicAccessCidrs;
  return o;
}

JsonDoc WriteScaling(const NodegroupScalingConfig& s) {
  JsonDoc o = JsonDoc::object();
  // The test is on the optional, not the number, so a size of 0 is still sent.
  if (s.MinSize) o["minSize"] = *s.MinSize;
  if (s.MaxSize) o["maxSize"] = *s.MaxSize;
  if (s.DesiredSize) o["desiredSize"] = *s.DesiredSize;
  return o;
}

JsonDoc WriteLaunchTemplate(const LaunchTemplateSpecification& t) {
  JsonDoc o = JsonDoc::object();
  if (!t.Name.empty()) o["name"] = t.Name;
  if (!t.Version.empty()) o["version"] = t.Version;
  if (!t.Id.empty()) o["id"] = t.Id;
  return o;
}

// Runs once per client call, before the body is sent, so the body holds one fixed token. A caller
// who repeats a whole call and wants it recognised as the same request must pass its own token,
// since an empty one is replaced afresh each time.
std::string EksToken(const std::string& given) {
  return given.empty() ? NewIdempotencyToken() : given;
}

// A reply without an update object gives three empty strings, so an empty id is the sign that
// nothing was read.
EksUpdate ReadUpdate(const JsonDoc& a) {
  const JsonDoc& u = EksObj(a, "update");
  return EksUpdate{EksStr(u, "id"), EksStr(u, "status"), EksStr(u, "type")};
}

std::string ClusterPath(const std::string& name) { return "/clusters/" + http::PathEscape(name); }

// The two names are escaped separately and the slashes joined on afterwards, so the separators
// themselves stay literal.
std::string NodegroupPath(const std::string& cluster, const std::string& ng) {
  return ClusterPath(cluster) + "/node-groups/" + http::PathEscape(ng);
}

}  // namespace

// c has to be a JSON object: the Eks helpers tolerate other kinds, but the value() call for
// encryptionConfig throws on them.
EksCluster ReadEksCluster(const JsonDoc& c) {
  EksCluster out;
  out.Name = EksStr(c, "name");
  out.Arn = EksStr(c, "arn");
  out.Status = EksStr(c, "status");
  out.Version = EksStr(c, "version");
  out.Endpoint = EksStr(c, "endpoint");
  out.RoleArn = EksStr(c, "roleArn");
  if (auto it = c.find("certificateAuthority"); it != c.end() && it->is_object()) {
    out.CertificateAuthorityData = EksStr(*it, "data");
  }
  // Comparing iterators is valid only within one container. Both EksObj calls return the same
  // object, either the one inside c or the shared static empty one, so find and end() belong
  // together.
  if (auto it = EksObj(c, "identity").find("oidc");
      it != EksObj(c, "identity").end() && it->is_object()) {
    out.OidcIssuer = EksStr(*it, "issuer");
  }
  if (auto it = c.find("resourcesVpcConfig"); it != c.end() && it->is_object()) {
    EksVpcConfig v;
    v.SubnetIds = EksStrings(*it, "subnetIds");
    v.SecurityGroupIds = EksStrings(*it, "securityGroupIds");
    v.ClusterSecurityGroupId = EksStr(*it, "clusterSecurityGroupId");
    v.VpcId = EksStr(*it, "vpcId");
    v.EndpointPublicAccess = EksBool(*it, "endpointPublicAccess");
    v.EndpointPrivateAccess = EksBool(*it, "endpointPrivateAccess");
    v.PublicAccessCidrs = EksStrings(*it, "publicAccessCidrs");
    out.ResourcesVpcConfig = std::move(v);
  }
  if (auto it = c.find("logging"); it != c.end() && it->is_object()) {
    EksLogging l;
    // value() falls back to an empty array when the key is absent, and iterating a JSON null also
    // yields nothing, so both cases give a logging struct with no groups.
    for (const auto& g : it->value("clusterLogging", JsonDoc::array())) {
      l.ClusterLogging.push_back({EksStrings(g, "types"), EksBool(g, "enabled")});
    }
    out.Logging = std::move(l);
  }
  for (const auto& e : c.value("encryptionConfig", JsonDoc::array())) {
    out.EncryptionConfig.push_back(
        {EksStrings(e, "resources"), EksStr(EksObj(e, "provider"), "keyArn")});
  }
  out.Tags = EksMap(c, "tags");
  return out;
}

Nodegroup ReadNodegroup(const JsonDoc& n) {
  Nodegroup out;
  out.NodegroupName = EksStr(n, "nodegroupName");
  out.NodegroupArn = EksStr(n, "nodegroupArn");
  out.ClusterName = EksStr(n, "clusterName");
  out.Version = EksStr(n, "version");
  out.Status = EksStr(n, "status");
  out.NodeRole = EksStr(n, "nodeRole");
  if (auto it = n.find("scalingConfig"); it != n.end() && it->is_object()) {
    // The values are matched by position and share one type, so a changed field order in the
    // struct would swap sizes without a compile error.
    out.ScalingConfig = NodegroupScalingConfig{EksInt(*it, "minSize"), EksInt(*it, "maxSize"),
                                               EksInt(*it, "desiredSize")};
  }
  if (auto it = n.find("health"); it != n.end() && it->is_object()) {
    std::vector<NodegroupHealthIssue> issues;
    for (const auto& i : it->value("issues", JsonDoc::array())) {
      issues.push_back({EksStr(i, "code"), EksStr(i, "message")});
    }
    out.HealthIssues = std::move(issues);
  }
  if (auto it = n.find("launchTemplate"); it != n.end() && it->is_object()) {
    out.LaunchTemplate =
        LaunchTemplateSpecification{EksStr(*it, "name"), EksStr(*it, "version"), EksStr(*it, "id")};
  }
  out.Tags = EksMap(n, "tags");
  return out;
}

Result<EksCluster> EKS::DescribeCluster(const Context& ctx, const std::string& name) const {
  TQ_ASSIGN_OR_RETURN(JsonDoc a, CallRest(*session_, ctx, kEKS, "DescribeCluster", "GET",
                                          ClusterPath(name), nullptr));
  // Accepts the cluster either wrapped under "cluster" or as the whole reply. The contains check
  // also keeps operator[] from inserting a null entry when the key is missing.
  return ReadEksCluster(a.contains("cluster") ? a["cluster"] : a);
}

Result<EksCluster> EKS::CreateCluster(const Context& ctx, const CreateClusterInput& in) const {
  // These four keys are sent even when their inputs are empty; the ones below are added only when
  // there is something to say.
  JsonDoc body = {{"name", in.Name},
                  {"roleArn", in.RoleArn},
                  {"resourcesVpcConfig", WriteVpc(in.ResourcesVpcConfig)},
                  {"clientRequestToken", EksToken(in.ClientRequestToken)}};
  if (!in.Version.empty()) body["version"] = in.Version;
  if (in.Logging) body["logging"] = WriteLogging(*in.Logging);
  if (!in.Tags.empty()) body["tags"] = in.Tags;
  if (!in.EncryptionConfig.empty()) {
    JsonDoc enc = JsonDoc::array();
    for (const auto& e : in.EncryptionConfig) {
      // The doubled braces around keyArn matter: a list of string-keyed pairs becomes an object,
      // giving "provider":{"keyArn":"k"}, whereas single braces would give the array
      // ["keyArn","k"].
      enc.push_back({{"resources", e.Resources}, {"provider", {{"keyArn", e.KeyArn}}}});
    }
    body["encryptionConfig"] = enc;
  }
  TQ_ASSIGN_OR_RETURN(JsonDoc a,
                      CallRest(*session_, ctx, kEKS, "CreateCluster", "POST", "/clusters", &body));
  return ReadEksCluster(EksObj(a, "cluster"));
}

Result<EksUpdate> EKS::UpdateClusterVersion(const Context& ctx,
                                            const UpdateClusterVersionInput& in) const {
  JsonDoc body = {{"version", in.Version}, {"clientRequestToken", EksToken(in.ClientRequestToken)}};
  TQ_ASSIGN_OR_RETURN(JsonDoc a, CallRest(*session_, ctx, kEKS, "UpdateClusterVersion", "POST",
                                          ClusterPath(in.Name) + "/updates", &body));
  return ReadUpdate(a);
}

Result<EksUpdate> EKS::UpdateClusterConfig(const Context& ctx,
                                           const UpdateClusterConfigInput& in) const {
  JsonDoc body = {{"clientRequestToken", EksToken(in.ClientRequestToken)}};
  // Only the parts that are set go into the body, so a caller can change logging without
  // mentioning the VPC settings.
  if (in.ResourcesVpcConfig) body["resourcesVpcConfig"] = WriteVpc(*in.ResourcesVpcConfig);
  if (in.Logging) body["logging"] = WriteLogging(*in.Logging);
  TQ_ASSIGN_OR_RETURN(JsonDoc a, CallRest(*session_, ctx, kEKS, "UpdateClusterConfig", "POST",
                                          ClusterPath(in.Name) + "/update-config", &body));
  return ReadUpdate(a);
}

Result<void> EKS::TagResource(const Context& ctx, const TagResourceInput& in) const {
  JsonDoc body = {{"tags", in.Tags}};
  // An ARN can contain slashes of its own, as in cluster/a, so it is escaped before being joined
  // to the path. Done reduces the reply to success or error.
  return Done(CallRest(*session_, ctx, kEKS, "TagResource", "POST",
                       "/tags/" + http::PathEscape(in.ResourceArn), &body));
}

Result<EksCluster> EKS::DeleteCluster(const Context& ctx, const std::string& name) const {
  TQ_ASSIGN_OR_RETURN(JsonDoc a, CallRest(*session_, ctx, kEKS, "DeleteCluster", "DELETE",
                                          ClusterPath(name), nullptr));
  // Unlike DescribeCluster, this reads only the wrapped form; without a "cluster" object the call
  // still succeeds, with empty fields.
  return ReadEksCluster(EksObj(a, "cluster"));
}

Result<Nodegroup> EKS::CreateNodegroup(const Context& ctx, const CreateNodegroupInput& in) const {
  JsonDoc body = {{"nodegroupName", in.NodegroupName},
                  {"scalingConfig", WriteScaling(in.ScalingConfig)},
                  {"subnets", in.Subnets},
                  {"nodeRole", in.NodeRole},
                  {"clientRequestToken", EksToken(in.ClientRequestToken)}};
  if (in.DiskSize) body["diskSize"] = *in.DiskSize;
  if (!in.InstanceTypes.empty()) body["instanceTypes"] = in.InstanceTypes;
  if (!in.AmiType.empty()) body["amiType"] = in.AmiType;
  if (in.RemoteAccess) {
    // The key name is sent whenever RemoteAccess is set, even if empty, while an empty list of
    // source groups is left out.
    JsonDoc ra = {{"ec2SshKey", in.RemoteAccess->Ec2SshKey}};
    if (!in.RemoteAccess->SourceSecurityGroups.empty()) {
      ra["sourceSecurityGroups"] = in.RemoteAccess->SourceSecurityGroups;
    }
    body["remoteAccess"] = ra;
  }
  if (!in.Labels.empty()) body["labels"] = in.Labels;
  if (!in.Taints.empty()) {
    JsonDoc taints = JsonDoc::array();
    for (const auto& t : in.Taints) {
      taints.push_back({{"key", t.Key}, {"value", t.Value}, {"effect", t.Effect}});
    }
    body["taints"] = taints;
  }
  if (!in.Tags.empty()) body["tags"] = in.Tags;
  if (in.LaunchTemplate) body["launchTemplate"] = WriteLaunchTemplate(*in.LaunchTemplate);
  if (!in.CapacityType.empty()) body["capacityType"] = in.CapacityType;
  if (!in.Version.empty()) body["version"] = in.Version;
  TQ_ASSIGN_OR_RETURN(JsonDoc a, CallRest(*session_, ctx, kEKS, "CreateNodegroup", "POST",
                                          ClusterPath(in.ClusterName) + "/node-groups", &body));
  // The result holds only what ReadNodegroup picks out, so subnets, labels and taints sent above
  // are not read back.
  return ReadNodegroup(EksObj(a, "nodegroup"));
}

Result<Nodegroup> EKS::DescribeNodegroup(const Context& ctx, const std::string& cluster,
                                         const std::string& nodegroup) const {
  TQ_ASSIGN_OR_RETURN(JsonDoc a, CallRest(*session_, ctx, kEKS, "DescribeNodegroup", "GET",
                                          NodegroupPath(cluster, nodegroup), nullptr));
  return ReadNodegroup(EksObj(a, "nodegroup"));
}

Result<std::vector<std::string>> EKS::ListNodegroups(const Context& ctx,
                                                     const std::string& cluster) const {
  std::vector<std::string> out;
  std::string next;
  // Each round asks for one page and stops when the reply has no nextToken; the cap ends the loop
  // even if tokens keep coming. An error on a later page returns that error and drops the names
  // gathered so far.
  for (int page = 0; page < 1000; ++page) {
    std::string path = ClusterPath(cluster) + "/node-groups";
    // The token is opaque text and may hold characters with a meaning in a query, hence the
    // escaping. The first request carries no token.
    if (!next.empty()) path += "?nextToken=" + http::QueryEscape(next);
    TQ_ASSIGN_OR_RETURN(JsonDoc a,
                        CallRest(*session_, ctx, kEKS, "ListNodegroups", "GET", path, nullptr));
    for (auto& n : EksStrings(a, "nodegroups")) out.push_back(std::move(n));
    next = EksStr(a, "nextToken");
    if (next.empty()) break;
  }
  return out;
}

Result<EksUpdate> EKS::UpdateNodegroupVersion(const Context& ctx,
                                              const UpdateNodegroupVersionInput& in) const {
  // force is sent even when false, whereas version and launch template appear only when given.
  JsonDoc body = {{"force", in.Force}, {"clientRequestToken", EksToken(in.ClientRequestToken)}};
  if (!in.Version.empty()) body["version"] = in.Version;
  if (in.LaunchTemplate) body["launchTemplate"] = WriteLaunchTemplate(*in.LaunchTemplate);
  TQ_ASSIGN_OR_RETURN(
      JsonDoc a,
      CallRest(*session_, ctx, kEKS, "UpdateNodegroupVersion", "POST",
               NodegroupPath(in.ClusterName, in.NodegroupName) + "/update-version", &body));
  return ReadUpdate(a);
}

Result<EksUpdate> EKS::UpdateNodegroupConfig(const Context& ctx,
                                             const UpdateNodegroupConfigInput& in) const {
  JsonDoc body = {{"clientRequestToken", EksToken(in.ClientRequestToken)}};
  if (in.ScalingConfig) body["scalingConfig"] = WriteScaling(*in.ScalingConfig);
  TQ_ASSIGN_OR_RETURN(
      JsonDoc a,
      CallRest(*session_, ctx, kEKS, "UpdateNodegroupConfig", "POST",
               NodegroupPath(in.ClusterName, in.NodegroupName) + "/update-config", &body));
  return ReadUpdate(a);
}

Result<Nodegroup> EKS::DeleteNodegroup(const Context& ctx, const std::string& cluster,
                                       const std::string& nodegroup) const {
  TQ_ASSIGN_OR_RETURN(JsonDoc a, CallRest(*session_, ctx, kEKS, "DeleteNodegroup", "DELETE",
                                          NodegroupPath(cluster, nodegroup), nullptr));
  // The nodegroup comes from the delete reply itself; no further request checks whether the
  // removal has finished.
  return ReadNodegroup(EksObj(a, "nodegroup"));
}

}  // namespace tq::aws
