/*
 * Fetches the storage driver's chart files under a fixed release name and namespace, and
 * separately builds the values for its service account; a caller who wants the role annotation has
 * to merge them in.
 */
#include "pkg/charts/aws-ebs-csi-driver/ebscsi.h"

namespace tq::charts::ebscsi {

Result<ChartData> GetChart(const Context& ctx, const std::string& version,
                           const thirdparty::Fetch& fetch) {
  ChartData data;
  data.ReleaseName = "aws-ebs-csi-driver";
  data.Namespace = std::string(kNamespace);
  // A failed fetch returns its error here, so no half-filled chart gets out.
  TQ_ASSIGN_OR_RETURN(data.Data, thirdparty::GetFiles(ctx, "aws-ebs-csi-driver", version, fetch));
  return data;
}

json::Value ServiceAccountValues(const std::string& roleARN) {
  json::Value v = json::Value::object();
  v["controller"]["serviceAccount"] = {{"name", std::string(kServiceAccount)},
                                       {"annotations", {{"eks.amazonaws.com/role-arn", roleARN}}}};
  return v;
}

}  // namespace tq::charts::ebscsi
