/*
 * Carries out the build in one straight pass: download the module to a temporary directory, parse
 * it, collect its variables, ask for a secret name and write the Configuration as YAML. Progress
 * lines go to the factory's output, while the resource goes to Writer when one is set. The YAML is
 * written last, after each step that can return an error, so a failed or interrupted build leaves
 * no partial resource.
 */
#include "loamstack-controller/pkg/cmd/lmctl/build/build.h"

#include <ostream>

#include "lib/hcl/hcl.h"
#include "lib/json/json.h"
#include "lib/os/file.h"
#include "lib/yaml/yaml.h"
#include "loamstack-controller/pkg/apis/terraform/v1alpha1/types.h"
#include "loamstack-controller/pkg/cmd/factory.h"
#include "loamstack-controller/pkg/utils/utils.h"

namespace tq::loamstack::cmd::build {
namespace {

namespace tf = ::tq::apis::terraform::v1alpha1;

// Numbers read back from JSON into a generic map are doubles.
void NumbersToDouble(json::Value& v) {
  if (v.is_number()) {
    v = v.get<double>();
  } else if (v.is_array() || v.is_object()) {
    // Iterates by reference and so converts nested values in place; texts, booleans and nulls stay
    // as they are.
    for (auto& x : v) NumbersToDouble(x);
  }
}

Result<json::Value> Variables(Factory& f, const hcl::Module& module, bool enable_defaults) {
  json::Value vars = json::Value::object();
  for (const auto& [name, v] : module.variables) {
    // A default that is explicitly null counts as no default.
    bool has_default = v.default_value.has_value() && !v.default_value->is_null();
    if (!has_default) {
      // Without a default, an optional variable is left out, a required string is asked for, and a
      // required variable of another type is written as null so that its key still shows in the
      // resource.
      if (!v.required) continue;
      if (v.type == "string") {
        InputQuestion q;
        q.message = fmt::format("What should the value be for {:?}?", name);
        q.help = v.description;
        TQ_ASSIGN_OR_RETURN(std::string answer, f.Prompt().Input(q));
        vars[name] = answer;
      } else {
        vars[name] = nullptr;
      }
      continue;
    }
    if (!enable_defaults) continue;
    // Works on a copy, since the module is const and null members are dropped. Only the top level
    // is trimmed: {"a": null, "b": 1} becomes {"b": 1}, but nulls deeper down remain.
    json::Value def = *v.default_value;
    if (def.is_object()) {
      for (auto it = def.begin(); it != def.end();) {
        if (it->is_null()) {
          // erase returns the next position; advancing the erased iterator would be invalid.
          it = def.erase(it);
        } else {
          ++it;
        }
      }
    }
    vars[name] = std::move(def);
  }
  return vars;
}

}  // namespace

Result<void> Command::Run(const Context& ctx) {
  if (Name.empty()) return Errorf("missing required argument: {:?}", "name");
  if (Source.empty()) return Errorf("missing required argument: {:?}", "source");
  // A visible placeholder keeps the provider reference named; it is stored in the command itself.
  if (Provider.empty()) Provider = "NEEDS_VALUE";
  Factory& f = *factory;
  std::ostream& out = Writer ? *Writer : f.Stdout();

  // The directory is removed on every way out, a failed download too.
  TQ_ASSIGN_OR_RETURN(std::string dir, utils::MakeTempDir());
  // Declared before the download so that its destructor covers the early returns below. A
  // destructor cannot return an error, so a failed removal is only printed.
  struct Cleanup {
    Factory& f;
    std::string dir;
    ~Cleanup() {
      if (auto r = os::RemoveAll(dir); !r.ok())
        f.Printf("failed to remove {}, {}\n", dir, r.error());
    }
  } cleanup{f, dir};

  TQ_TRY(utils::Download(ctx, Source, dir));
  f.Println("{} Successfully downloaded the terraform module: {}", CheckMark(), Cyan(Source));

  hcl::Module module = hcl::LoadModule(dir);
  if (module.HasErrors())
    return Errorf("failed to load terraform module: {}", module.DiagnosticsText());
  f.Println("{} Successfully parsed the terraform module", CheckMark());

  tf::Configuration c;
  c.type_meta.kind = "Configuration";
  // Two constants share a name: tf::kVersion is the API version used here, while the plain
  // kVersion in the annotations below is the tool's own version.
  c.type_meta.api_version = std::string(tf::kGroup) + "/" + std::string(tf::kVersion);
  c.metadata.name = Name;
  c.metadata.namespace_ = Namespace;
  c.metadata.annotations = {{"terraform.corvane.io/source", Source},
                            {"terraform.corvane.io/version", std::string(kVersion)}};
  c.spec.enable_auto_approval = EnableAutoApproval;
  c.spec.enable_drift_detection = EnableDriftDetection;
  c.spec.provider_ref = tf::ProviderReference{Provider, ""};
  c.spec.module = Source;

  TQ_ASSIGN_OR_RETURN(json::Value vars, Variables(f, module, EnableDefaults));
  NumbersToDouble(vars);
  // With nothing collected the field stays unset, so the resource has no variables key.
  if (!vars.empty()) {
    TQ_ASSIGN_OR_RETURN(std::string raw, json::Marshal(vars));
    c.spec.variables = kube::RawExtension{raw};
  }

  // Only a module with outputs needs a secret, so others are not asked. The answer replaces
  // whatever Secret held before.
  if (!module.outputs.empty()) {
    InputQuestion q;
    q.message = "What name should the cloud resource secrets be called?";
    q.help = "This resource produces outputs which will be stored in the kubernetes secret";
    q.default_value = Name;
    TQ_ASSIGN_OR_RETURN(Secret, f.Prompt().Input(q));
    c.spec.write_connection_secret_to_ref = tf::WriteConnectionSecret{Secret, {}};
  }

  // Going through JSON first gives the YAML the same field names and omissions as the resource's
  // JSON form.
  TQ_ASSIGN_OR_RETURN(std::string encoded, c.MarshalJSON());
  TQ_ASSIGN_OR_RETURN(std::string yaml, yaml::JSONToYAML(encoded));
  out << "---\n" << yaml;
  out.flush();
  return Ok();
}

}  // namespace tq::loamstack::cmd::build
