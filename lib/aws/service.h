// The AWS services the program calls: wire protocol, API version, signing
// name and where their endpoints are.
#pragma once

#include <string>
#include <string_view>

#include "lib/base/result.h"
#include "lib/os/env.h"

namespace tq::aws {

enum class Protocol { kQuery, kEc2, kJson, kRestJson };

enum class Reach {
  kRegional,          // <prefix>.<region>.amazonaws.com; a region is required
  kGlobal,            // one host signed for us-east-1, whatever the region
  kRegionalOrGlobal,  // regional with a region, else the global host
};

struct Service {
  std::string_view id;            // endpoint prefix, and the name in logs
  std::string_view signing_name;  // the credential scope's service
  std::string_view env_name;      // AWS_ENDPOINT_URL_<env_name>
  std::string_view api_version;
  Protocol protocol;
  std::string_view target_prefix = {};  // JSON: X-Amz-Target "<prefix>.<op>"
  std::string_view json_version = {};   // JSON: application/x-amz-json-<v>
  Reach reach = Reach::kRegional;
  std::string_view global_host = {};
};

extern const Service kIAM;
extern const Service kSTS;
extern const Service kKMS;
extern const Service kOrganizations;
extern const Service kCloudFormation;
extern const Service kEC2;
extern const Service kEKS;
extern const Service kELB;
extern const Service kELBv2;

struct Endpoint {
  std::string url;  // scheme, host and port, without a trailing slash
  std::string signing_region;
};

// The endpoint of a service for a region. AWS_ENDPOINT_URL_<SERVICE>, else
// AWS_ENDPOINT_URL, replaces the URL (the signing region stays). A regional
// service without a region fails with MissingRegion.
Result<Endpoint> ResolveEndpoint(const Service& service, std::string_view region,
                                 const os::EnvLookup& env);

}  // namespace tq::aws
