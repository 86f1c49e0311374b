// What the network provider tests share: a condition by type, and a step
// run until it is done with the results it gave.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string_view>
#include <vector>

#include "pkg/apis/core/v1alpha1/object.h"
#include "pkg/apis/core/v1alpha1/status.h"
#include "pkg/common/ensure.h"

namespace tq::server::cloudinfra::networks::clusternetwork::providers::steptest {

inline const ::tq::apis::core::v1alpha1::Condition* FindCondition(
    ::tq::apis::core::v1alpha1::Object& o, std::string_view type) {
  for (const auto& c : o.GetCommonStatus()->conditions) {
    if (c.type == type) return &c;
  }
  return nullptr;
}

// Runs `step` until it answers done (its delays are not waited out).
inline std::vector<common::ReconcileResult> Converge(
    const std::function<Result<common::ReconcileResult>()>& step, int passes = 12) {
  std::vector<common::ReconcileResult> out;
  for (int i = 0; i < passes; ++i) {
    auto r = step();
    EXPECT_TRUE(r.ok()) << r.error().Text();
    if (!r.ok()) break;
    out.push_back(*r);
    if (r->IsZero()) break;
  }
  return out;
}

}  // namespace tq::server::cloudinfra::networks::clusternetwork::providers::steptest
