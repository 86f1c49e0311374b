/*
 * Calls the Register function of the AWS, GCP and Azure providers, in that order, as one step for
 * start-up to run once.
 */
#include "server/cloudaccess/providers/register_providers.h"

#include "server/cloudaccess/providers/aws/provider.h"
#include "server/cloudaccess/providers/azure/provider.h"
#include "server/cloudaccess/providers/gcp/provider.h"

namespace tq::server::cloudaccess::providers {

void RegisterCloudAccessProviders() {
  providers::aws::Register();
  providers::gcp::Register();
  providers::azure::Register();
}

}  // namespace tq::server::cloudaccess::providers
