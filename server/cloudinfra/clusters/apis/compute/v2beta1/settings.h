// Maintenance window, networking and security settings of a cluster.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "pkg/apis/core/v1alpha1/references.h"
#include "server/cloudinfra/clusters/apis/compute/v2beta1/common.h"

namespace tq::apis::compute::v2beta1 {

// A time of day in UTC, on no particular date.
struct TimeOfDay {
  int hour = 0;
  int minute = 0;
  bool operator==(const TimeOfDay&) const = default;
};

struct MaintenanceWindow {
  std::string window_start;
  std::string window_duration;
  static constexpr auto kJsonFields =
      json::Fields{json::Opt("windowStart", &MaintenanceWindow::window_start),
                   json::Opt("windowDuration", &MaintenanceWindow::window_duration)};

  // windowStart as H:MM or HH:MM, 24-hour, nothing else.
  Result<TimeOfDay> MaintenanceWindowStart() const;
  // One hour when windowDuration is empty.
  Result<std::chrono::nanoseconds> MaintenanceWindowDuration() const;
};

struct AuthorizedNetwork {
  std::string name;
  std::string cidr;
  static constexpr auto kJsonFields = json::Fields{json::Req("name", &AuthorizedNetwork::name),
                                                   json::Req("cidr", &AuthorizedNetwork::cidr)};
};

struct Networking {
  // Absent and empty differ: a list given empty is still present.
  json::Nullable<std::vector<std::optional<AuthorizedNetwork>>> authorized_networks;
  json::Nullable<std::vector<std::optional<AuthorizedNetwork>>> authorized_master_networks;
  std::string network_provider;
  std::string network_plan;
  std::optional<core::Ownership> network_ref;
  static constexpr auto kJsonFields =
      json::Fields{json::Opt("authorizedNetworks", &Networking::authorized_networks),
                   json::Opt("authorizedMasterNetworks", &Networking::authorized_master_networks),
                   json::Opt("networkProvider", &Networking::network_provider),
                   json::Opt("networkPlan", &Networking::network_plan),
                   json::Opt("networkRef", &Networking::network_ref)};

  // The ranges in list order; absent (null) entries are skipped.
  std::vector<std::string> AuthorizedNetworksList() const;
  std::vector<std::string> AuthorizedMasterNetworksList() const;
};

struct PodSecurityStandard {
  bool enabled = false;
  std::string default_profile;
  std::vector<std::string> allowed_profiles;
  static constexpr auto kJsonFields =
      json::Fields{json::Opt("enabled", &PodSecurityStandard::enabled),
                   json::Opt("defaultProfile", &PodSecurityStandard::default_profile),
                   json::Opt("allowed", &PodSecurityStandard::allowed_profiles)};
};

struct Security {
  std::optional<PodSecurityStandard> pod_security_standard;
  static constexpr auto kJsonFields =
      json::Fields{json::Opt("podSecurityStandard", &Security::pod_security_standard)};
};

}  // namespace tq::apis::compute::v2beta1
