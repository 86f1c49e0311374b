#include "pkg/charts/aws-ebs-csi-driver/ebscsi.h"

#include <array>

namespace tq::charts::ebscsi {
namespace {

constexpr std::array<std::string_view, 2> kVersions = {"2.18.0", "2.19.0"};

}  // namespace

const thirdparty::Source& ChartSource() {
  static const thirdparty::Source s{
      "aws-ebs-csi-driver", "https://kubernetes-sigs.github.io/aws-ebs-csi-driver", kVersions};
  return s;
}

Result<ChartData> GetChart(const Context& ctx, const std::string& version,
                           const thirdparty::Fetch& fetch) {
  ChartData data;
  data.ReleaseName = "aws-ebs-csi-driver";
  data.Namespace = std::string(kNamespace);
  TQ_ASSIGN_OR_RETURN(data.Data, thirdparty::GetFiles(ctx, ChartSource(), version, fetch));
  return data;
}

json::Value ServiceAccountValues(const std::string& roleARN) {
  json::Value v = json::Value::object();
  v["controller"]["serviceAccount"] = {{"name", std::string(kServiceAccount)},
                                       {"annotations", {{"eks.amazonaws.com/role-arn", roleARN}}}};
  return v;
}

}  // namespace tq::charts::ebscsi
