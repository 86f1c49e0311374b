// Where release records live: Secrets (the default), ConfigMaps or memory,
// chosen by driver name as HELM_DRIVER names it.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lib/base/result.h"
#include "lib/helm/release.h"

namespace tq::kube {
class Client;
}

namespace tq::helm {

inline constexpr Sentinel ErrReleaseNotFound{"release: not found"};
inline constexpr Sentinel ErrReleaseExists{"release: already exists"};
inline constexpr Sentinel ErrNoDeployedReleases{"has no deployed releases"};

// "sh.helm.release.v1.NAME.vREV"
std::string ReleaseKey(const std::string& name, int version);

class Driver {
 public:
  virtual ~Driver() = default;
  virtual std::string Name() const = 0;
  virtual Result<Release> Get(const std::string& key) = 0;
  // Records whose labels hold every given pair; ErrReleaseNotFound for none.
  virtual Result<std::vector<Release>> Query(const std::map<std::string, std::string>& labels) = 0;
  virtual Result<void> Create(const std::string& key, const Release& r) = 0;
  virtual Result<void> Update(const std::string& key, const Release& r) = 0;
  virtual Result<Release> Delete(const std::string& key) = 0;
};

// A connection to the cluster, made when first needed.
using ClientSource = std::function<Result<kube::Client*>()>;
using NowFunc = std::function<TimePoint()>;

std::unique_ptr<Driver> NewSecretsDriver(ClientSource client, std::string ns, NowFunc now);
std::unique_ptr<Driver> NewConfigMapsDriver(ClientSource client, std::string ns, NowFunc now);
std::unique_ptr<Driver> NewMemoryDriver(std::string ns);

// The records of releases over a driver.
class Storage {
 public:
  explicit Storage(std::unique_ptr<Driver> driver) : driver_(std::move(driver)) {}
  Driver& driver() { return *driver_; }

  Result<Release> Get(const std::string& name, int version);
  // Prunes the oldest records beyond `max_history` first (0: none).
  Result<void> Create(const Release& r);
  Result<void> Update(const Release& r);
  Result<Release> Delete(const std::string& name, int version);
  // Every record of the release; ErrReleaseNotFound when there is none.
  Result<std::vector<Release>> History(const std::string& name);
  // The highest revision.
  Result<Release> Last(const std::string& name);
  // The last deployed revision; "NAME" has no deployed releases otherwise.
  Result<Release> Deployed(const std::string& name);
  Result<std::vector<Release>> DeployedAll(const std::string& name);

  int max_history = 0;

 private:
  Result<void> RemoveLeastRecent(const std::string& name, int max);
  std::unique_ptr<Driver> driver_;
};

}  // namespace tq::helm
