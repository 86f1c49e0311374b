// Strategic merge patches of built-in kinds: lists the API types mark
// merge by a key (containers by name, ports by number, ...), other lists
// are replaced, maps merge, with the server's directives ($patch,
// $setElementOrder/, $deleteFromPrimitiveList/, $retainKeys). Both sides
// are here: the three-way patch a client sends (original, modified,
// current) and its application to an object, as the API server does.
#pragma once

#include <map>
#include <string>

#include "lib/base/result.h"
#include "lib/json/value.h"

namespace tq::kube {

// The patch metadata of one field of an API type.
struct FieldPatchMeta;
// Fields of an API type by their JSON names; a field it does not name
// merges maps and replaces lists.
using PatchSchema = std::map<std::string, FieldPatchMeta, std::less<>>;

struct FieldPatchMeta {
  bool merge = false;        // a list merged by `merge_key` (or a set of scalars)
  bool retain_keys = false;  // fields the modified map lacks are cleared
  std::string merge_key;
  const PatchSchema* type = nullptr;  // the element's or map's fields
};

// The schema of a built-in kind ("apps/v1", "Deployment"), or nullptr for
// kinds the API server patches by JSON merge only (custom resources and
// their definitions).
const PatchSchema* BuiltinPatchSchema(std::string_view api_version, std::string_view kind);

// The patch that turns `current` (the live object) into `modified`, also
// removing what `original` had and `modified` dropped; fields only
// `current` has (other writers' list entries among them) are kept.
Result<json::Value> CreateThreeWayStrategicMergePatch(const json::Value& original,
                                                      const json::Value& modified,
                                                      const json::Value& current,
                                                      const PatchSchema& schema);

// `patch` applied to `object`, as the API server applies
// application/strategic-merge-patch+json.
Result<json::Value> StrategicMergePatch(const json::Value& object, const json::Value& patch,
                                        const PatchSchema& schema);

}  // namespace tq::kube
