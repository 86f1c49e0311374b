// Registration of the cloud access providers, called once from start-up.
#pragma once

namespace tq::server::cloudaccess::providers {

// Registers the AWS, GCP and Azure providers; a second call stops the
// program, as any duplicate registration does.
void RegisterCloudAccessProviders();

}  // namespace tq::server::cloudaccess::providers
