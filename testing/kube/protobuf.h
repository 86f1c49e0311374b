// The Kubernetes protobuf envelope ("k8s\0" + runtime.Unknown) for the
// kinds clients send that way to the fake: Secrets and ConfigMaps.
#pragma once

#include <optional>
#include <string_view>

#include "lib/json/value.h"

namespace tq::testing::kube {

// The object as JSON, or nullopt when `body` is not such an envelope of a
// known kind.
std::optional<json::Value> DecodeProtobufObject(std::string_view body);

}  // namespace tq::testing::kube
