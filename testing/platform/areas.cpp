// The API areas beyond the generic object routes. Each area lives in its own
// file (`<area>_routes.cpp`) with a `Register<Area>Routes` function, and adds
// one line here, so areas grow side by side without editing one file.
#include "testing/platform/state.h"

namespace tq::testing::platform {

void RegisterPodsRoutes(std::vector<PlatformServer::Impl::Route>& routes);
void RegisterOrgRoutes(std::vector<PlatformServer::Impl::Route>& routes);
void RegisterAccessRoutes(std::vector<PlatformServer::Impl::Route>& routes);
void RegisterAppsRoutes(std::vector<PlatformServer::Impl::Route>& routes);
void RegisterEnablementRoutes(std::vector<PlatformServer::Impl::Route>& routes);
void RegisterExportRoutes(std::vector<PlatformServer::Impl::Route>& routes);
void RegisterCloudAccessRoutes(std::vector<PlatformServer::Impl::Route>& routes);
void RegisterProvisionRoutes(std::vector<PlatformServer::Impl::Route>& routes);
void RegisterInstallRoutes(std::vector<PlatformServer::Impl::Route>& routes);
void RegisterInstallPaths(FakeServer& fake);

void RegisterAreas(std::vector<PlatformServer::Impl::Route>& routes) {
  RegisterPodsRoutes(routes);
  RegisterOrgRoutes(routes);
  RegisterAccessRoutes(routes);
  RegisterAppsRoutes(routes);
  RegisterEnablementRoutes(routes);
  RegisterExportRoutes(routes);
  RegisterCloudAccessRoutes(routes);
  RegisterInstallRoutes(routes);
  // Last: the areas above answer their own requests first.
  RegisterProvisionRoutes(routes);
}

// Paths outside the API.
void RegisterAreaPaths(FakeServer& fake) { RegisterInstallPaths(fake); }

}  // namespace tq::testing::platform
