/*
 * Holds a constant record for each AWS API listed here and turns a record plus a region into a URL
 * and a signing region. ResolveEndpoint picks the host from the record's reach, then lets the
 * environment replace the URL. The environment comes in as a callable, so nothing here reads the
 * process's variables directly.
 */
#include "lib/aws/service.h"

#include <fmt/format.h>

#include "lib/aws/error.h"
#include "lib/base/strings.h"

namespace tq::aws {
using namespace ::tq::strings;

const Service kIAM{"iam", "iam", "IAM",          "2010-05-08",       Protocol::kQuery,
                   {},    {},    Reach::kGlobal, "iam.amazonaws.com"};
const Service kSTS{"sts",
                   "sts",
                   "STS",
                   "2011-06-15",
                   Protocol::kQuery,
                   {},
                   {},
                   Reach::kRegionalOrGlobal,
                   "sts.amazonaws.com"};
const Service kKMS{"kms", "kms", "KMS", "2014-11-01", Protocol::kJson, "TrentService", "1.1"};
const Service kOrganizations{
    "organizations", "organizations", "ORGANIZATIONS",
    "2016-11-28",    Protocol::kJson, "AWSOrganizationsV20161128",
    "1.1",           Reach::kGlobal,  "organizations.us-east-1.amazonaws.com"};
const Service kCloudFormation{"cloudformation", "cloudformation", "CLOUDFORMATION", "2010-05-15",
                              Protocol::kQuery};
const Service kEC2{"ec2", "ec2", "EC2", "2016-11-15", Protocol::kEc2};
const Service kEKS{"eks", "eks", "EKS", "2017-11-01", Protocol::kRestJson};
const Service kELB{"elasticloadbalancing", "elasticloadbalancing", "ELASTIC_LOAD_BALANCING",
                   "2012-06-01", Protocol::kQuery};
// Shares its host and credential scope with kELB; the API version tells the two apart on the wire,
// and the variable suffix lets each be redirected alone.
const Service kELBv2{"elasticloadbalancing", "elasticloadbalancing", "ELASTIC_LOAD_BALANCING_V2",
                     "2015-12-01", Protocol::kQuery};

namespace {

// cn-north-1 gives amazonaws.com.cn, us-east-1 gives amazonaws.com.
std::string DnsSuffix(std::string_view region) {
  return region.starts_with("cn-") ? "amazonaws.com.cn" : "amazonaws.com";
}

// The service's own variable is tried first, so it beats the general one. An empty value counts as
// unset and the search goes on.
std::optional<std::string> Override(const Service& s, const os::EnvLookup& env) {
  for (std::string name :
       {"AWS_ENDPOINT_URL_" + std::string(s.env_name), std::string("AWS_ENDPOINT_URL")}) {
    if (auto v = env(name); v && !v->empty()) {
      return std::string(TrimRight(*v, "/"));
    }
  }
  return std::nullopt;
}

}  // namespace

Result<Endpoint> ResolveEndpoint(const Service& s, std::string_view region,
                                 const os::EnvLookup& env) {
  Endpoint ep;
  switch (s.reach) {
    case Reach::kGlobal:
      ep.url = fmt::format("https://{}", s.global_host);
      ep.signing_region = "us-east-1";
      break;
    case Reach::kRegionalOrGlobal:
      if (region.empty()) {
        ep.url = fmt::format("https://{}", s.global_host);
        ep.signing_region = "us-east-1";
        break;
      }
      // The region is set by now, so the check below cannot fail for this case.
      [[fallthrough]];
    case Reach::kRegional:
      if (region.empty()) {
        return MakeError(std::string(kMissingRegion), "could not find region configuration");
      }
      ep.url = fmt::format("https://{}.{}.{}", s.id, region, DnsSuffix(region));
      ep.signing_region = std::string(region);
      break;
  }
  // Applied after the switch, so a regional service without a region fails even when an override
  // is set.
  if (auto o = Override(s, env)) ep.url = *o;
  return ep;
}

}  // namespace tq::aws
