// The resource registry: the client's table of platform kinds, the lookups
// that turn a typed word or a manifest kind into a row, the names of
// existing objects of a kind (for completion), and the conversion of a
// row's printer columns into renderer columns.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/clock.h"
#include "lib/base/result.h"
#include "lib/cli/flag.h"
#include "pkg/apis/core/v1alpha1/object.h"
#include "pkg/utils/render/render.h"

namespace tq::client {
class Interface;
}
namespace tq::kube {
class Unstructured;
}

namespace tq::cmd::utils {

namespace render = ::tq::utils::render;

using ResourceScope = std::string;
inline constexpr std::string_view kWorkspaceScope = "workspace";
inline constexpr std::string_view kGlobalScope = "global";
inline constexpr std::string_view kAnyScope = "*";

// One printer column of a row.
struct Column {
  std::string name;
  // Keys joined by dots; "\." or "\/" inside a key.
  std::string path;
  // "age", "subjects" or "workspace"; anything else shows the raw value.
  std::string format;
};

using TypeFunc = std::function<std::unique_ptr<apis::core::v1alpha1::Object>()>;
using ListTypeFunc = std::function<std::unique_ptr<apis::core::v1alpha1::ObjectList>()>;

struct Resource {
  std::string name;
  std::string cli_name;
  std::string api_name;
  std::string short_name;
  std::string group_version;
  std::string kind;
  ResourceScope scope;
  std::vector<Column> printer;
  std::string feature_gate;
  // Empty typed object and list of the kind from the type registry;
  // nullptr for the kinds without a typed object (ConfigMap, Secret).
  TypeFunc type;
  ListTypeFunc list_type;

  // APIName, else the plural of Name.
  std::string GetAPIName() const;
  // The path word, then the short name and its plural (when they add words).
  std::vector<std::string> GetAliases() const;
  bool IsScoped(std::string_view s) const { return scope == s; }
  bool IsWorkspaceScoped() const { return scope == kWorkspaceScope; }
  // "compute.corvane.io/v2beta1/cluster".
  std::string String() const;
  // The JSON form ("apiName" always, other keys only when not empty).
  Result<std::string> MarshalJSON() const;
};

// Prints `message` on stderr and ends the process: a defect of the registry
// or of a caller's kind.
[[noreturn]] void StopOnDefect(std::string_view message);

// The 53 rows in their fixed order (built on first use). Group, version and
// scope are the kind's own description's.
const std::vector<Resource>& ResourceTypes();

// Annotation keys removed before objects are shown, compared or exported.
const std::vector<std::string>& StrippedAnnotations();

// The row for a typed word: lower-cased, its singular tried before the word
// itself against each row's name, short name and CLI name, first row wins.
// Feature gates are not consulted. No row: ErrUnknownResourceType.
Result<Resource> LookupResource(std::string_view word);
// Same over another table (for tests and the service).
Result<Resource> LookupResourceIn(const std::vector<Resource>& rows, std::string_view word);
// The first row whose Name equals `kind` ignoring case; none stops the
// process with "resource type was not found".
Resource MustGetResource(std::string_view kind);

// The names of the existing objects of the word's kind, in answer order.
Result<std::vector<std::string>> LookupResourceNames(client::Interface& client,
                                                     std::string_view word,
                                                     std::string_view workspace);

// Completion from a word list: "no file completion", or the error
// directive when the list fails.
cli::CompletionFunc AutoCompleteFunc(std::function<Result<std::vector<std::string>>()> f);
// Names of existing objects of `word` in the --workspace workspace.
cli::CompletionFunc AutoCompleteResourceNames(std::shared_ptr<client::Interface> client,
                                              std::string word);
// First argument: kind words of every row; second: object names.
cli::CompletionFunc AutoCompleteResourceKindAndName(std::shared_ptr<client::Interface> client);

// Renderer columns for a row's printer; ages are taken against `clock`
// (the real clock when null).
std::vector<render::PrinterColumnFunc> ConvertColumnsToRender(const std::vector<Column>& columns,
                                                              const Clock* clock = nullptr);

// Whether a named feature gate is on (a name not configured counts as off).
using FeatureGateFunc = std::function<bool(std::string_view name)>;

// The registry service: lookups that hide rows whose feature gate is off.
class Resources {
 public:
  virtual ~Resources() = default;
  virtual Result<std::vector<Resource>> List() = 0;
  // Names matching the regular expression (RE2 syntax, unanchored).
  virtual Result<std::vector<std::string>> LookResourceNamesWithFilter(
      std::string_view word, std::string_view workspace, std::string_view pattern) = 0;
  virtual Result<Resource> Lookup(std::string_view word) = 0;
  // Exact Kind, case counts; gates not consulted.
  virtual Result<Resource> LookupKind(std::string_view kind) = 0;
  virtual Result<std::vector<std::string>> LookupResourceNames(std::string_view word,
                                                               std::string_view workspace) = 0;
  // Lookup; a failure stops the process.
  virtual Resource MustLookup(std::string_view word) = 0;
  // CLI name, else name, of every visible row.
  virtual Result<std::vector<std::string>> Names() = 0;
};

// The service over the client. Gates are read at every call: from `gates`
// when given, else from the client's configuration.
std::unique_ptr<Resources> NewResources(std::shared_ptr<client::Interface> client,
                                        FeatureGateFunc gates = nullptr);
// The same over another table (tests).
std::unique_ptr<Resources> NewResourcesForTable(std::vector<Resource> rows,
                                                std::shared_ptr<client::Interface> client,
                                                FeatureGateFunc gates);

}  // namespace tq::cmd::utils
