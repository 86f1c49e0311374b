// The Quillon server's chart, carried by the program, and its values.
#pragma once

#include <string>

#include "lib/base/result.h"
#include "lib/json/value.h"
#include "pkg/utils/charts/charts.h"

namespace tq::charts::quillon {

inline constexpr std::string_view kVersion = "0.3.2";

struct Options {
  std::string Namespace{};
  std::string CollectorAuthToken{};
  std::string RulesConfigMap{};
  std::string StreamServiceName{};
  std::string RedisMasterServiceName{};
  std::string RedisReplicasServiceName{};
  bool NoReplicas = false;
};

// Release "quillon" in the options' namespace.
Result<ChartData> GetQuillonChart(const std::string& version, const Options& o);
// The values tree; given texts stay texts.
Result<void> GetValues(json::Value& values, const Options& o);

}  // namespace tq::charts::quillon
