/*
 * Writes the install values and secrets files and turns them back into options on a later run.
 * Saving converts options to YAML, puts a banner in front and writes atomically with a mode that
 * suits the content. Loading parses both files, lays the secrets over the values in one tree, and
 * the two setters then fill option fields from it. The precedence is mostly command line first,
 * then file, then built-in default, which the setters get by touching only fields that are still
 * empty; they must therefore run after flag parsing.
 */
#include "cli/pkg/cmd/tq/install/conf/files.h"

#include <cmath>
#include <iostream>
#include <limits>

#include "cli/pkg/cmd/tq/install/prompts/prompts.h"
#include "cli/pkg/cmd/utils/progress.h"
#include "lib/base/strings.h"
#include "lib/os/file.h"
#include "lib/yaml/yaml.h"
#include "pkg/utils/cloud/aws/session.h"
#include "pkg/utils/files/files.h"
#include "pkg/utils/random/random.h"

namespace tq::cmd::install::conf {
namespace {

constexpr int kValuesMode = 0644;
// Owner only, because this file holds the client secret and private keys in plain text.
constexpr int kSecretsMode = 0600;

constexpr std::chrono::seconds kStaleTemporaryAge{60};

// Shared tail of both savers. The banner consists of YAML comments and blank lines, so putting it
// in front doesn't change what a later load parses.
Result<void> SaveHelmValues(const std::string& path, const std::string& yaml, int mode) {
  std::string data(FileBanner());
  data += yaml;
  auto w = WriteInstallFile(path, data, mode);
  if (!w)
    return w.error().Within(fmt::format("unable to save file {} - {}", path, w.error().Text()));
  return Ok();
}

// Never inserts and never throws on a wrong shape: a missing key or a non-mapping on the way gives
// nullptr. A key that is present with a null value gives a valid pointer to null, so callers that
// treat the two alike must check both. The pointer refers into `tree` and is good only while that
// lives unchanged.
const json::Value* At(const json::Value& tree, std::string_view key, std::string_view sub = {}) {
  if (!tree.is_object()) return nullptr;
  auto it = tree.find(std::string(key));
  if (it == tree.end()) return nullptr;
  if (sub.empty()) return &*it;
  if (!it->is_object()) return nullptr;
  auto jt = it->find(std::string(sub));
  return jt == it->end() ? nullptr : &*jt;
}

// Lenient on scalars, since hand-edited YAML often leaves values unquoted: an account ID 123456
// arrives as a number and becomes "123456". Mappings and lists become empty text, which callers
// can't tell from a missing value.
std::string Text(const json::Value* v) {
  if (v == nullptr || v->is_null()) return "";
  if (v->is_string()) return v->get<std::string>();
  if (v->is_boolean()) return v->get<bool>() ? "true" : "false";
  if (v->is_number_integer()) return v->dump();
  if (v->is_number()) return fmt::format("{}", v->get<double>());
  return "";
}

std::string Get(const json::Value& tree, std::string_view key, std::string_view sub) {
  return Text(At(tree, key, sub));
}

// The basis of "flags win over the file": a field that already has text is left alone. A missing
// key leaves it empty, so a later default can still apply.
void Fill(std::string& field, const json::Value& tree, std::string_view key, std::string_view sub) {
  if (field.empty()) field = Get(tree, key, sub);
}

// Mappings merge key by key; any other value of `src` replaces.
void Merge(json::Value& dst, const json::Value& src) {
  if (!dst.is_object() || !src.is_object()) {
    dst = src;
    return;
  }
  for (const auto& [k, v] : src.items()) {
    // `contains` is tested first because operator[] on a missing key would insert a null. Example:
    // values `idp: {clientId: a}` and secrets `idp: {clientSecret: b}` merge into one `idp` with
    // both keys, while a list in the secrets replaces the whole list.
    if (dst.contains(k) && dst[k].is_object() && v.is_object()) {
      Merge(dst[k], v);
    } else {
      dst[k] = v;
    }
  }
}

// The tree of one file; null (absent) when the file is missing or holds
// only the banner.
Result<json::Value> LoadOne(utils::CliProgressReporter& r, const std::string& path,
                            std::string_view what) {
  // Prints the failure with the file's role and path, then passes the error on unchanged, since
  // the error itself may not say which of the two files was being read.
  auto fail = [&](const Error& e) -> Error {
    r.Error("Error loading previous {} ({}) - {}", what, path, e.Text());
    return e;
  };
  // "-" stands for standard input, which has no path to look up, so the existence check is
  // skipped.
  if (path != "-") {
    auto exists = ::tq::utils::files::FileExists(path);
    if (!exists) return fail(exists.error());
    if (!*exists) return json::Value();
  }
  r.Step("Loading previous values from: {}", path);
  auto text = ::tq::utils::files::ReadFileOrStdin(std::cin, path);
  if (!text) return fail(text.error());
  auto v = yaml::ToValue(*text);
  if (!v) return fail(v.error());
  // Null is let through because a file with only the banner parses to it. A bare scalar or a list
  // is refused, as the lookups need a mapping at the top.
  if (!v->is_null() && !v->is_object()) {
    return fail(Error("error unmarshaling JSON: cannot unmarshal into a map"));
  }
  return *v;
}

}  // namespace

// Used for both files by way of SaveHelmValues. Reading accepts "-" for standard input but writing
// can't, so that path is refused before it could become a file named "-".
Result<void> WriteInstallFile(const std::string& path, std::string_view data, int mode) {
  if (path == "-") return Error("standard input (\"-\") cannot be written to");
  // Through links, as the configuration and kubeconfig are: a secrets file
  // linked into a vault stays there.
  TQ_ASSIGN_OR_RETURN(std::string target, os::ResolveWriteTarget(path));
  // Done before this call writes, so its own data can't be among the leftovers removed.
  os::RemoveStaleTemporaries(target, kStaleTemporaryAge);
  return os::WriteFileAtomic(target, data, mode, 0755);
}

// Built on first use and deliberately not freed, so the returned view stays valid until the
// process ends, even during static destruction.
std::string_view FileBanner() {
  static const std::string* banner = new std::string(
      "\n" + std::string(81, '#') +
      "\n# This file has been prepared using tq install\n#\n"
      "# It is advisable to re-run tq install interactively if you need to make changes.\n" +
      std::string(81, '#') + "\n");
  return *banner;
}

std::string URLHost(std::string_view url) {
  size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return "";
  std::string_view rest = url.substr(scheme + 3);
  // The path goes first, because an '@' or ':' inside it would mislead the two cuts below. If no
  // delimiter is found, the whole rest is kept.
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  // Bracketed IPv6 addresses contain colons, so they must be handled before the cut at the port:
  // `[::1]:8443` gives `::1`. A missing closing bracket gives an empty host.
  if (rest.starts_with("[")) {
    auto close = rest.find(']');
    return close == std::string_view::npos ? "" : std::string(rest.substr(1, close - 1));
  }
  return std::string(rest.substr(0, rest.find(':')));
}

// One existing TLS secret name is used for all three secret slots. The saving form is requested,
// which keeps the client secret out of this world-readable file.
Result<void> SaveValues(const TessaryOptions& opts, const InfrastructureOptions& infra,
                        const std::string& path) {
  const std::string& s = opts.ExistingTLSSecret;
  TQ_ASSIGN_OR_RETURN(json::Value v, ToHelmValues(opts, infra, {s, s, s}, ValuesForm::kSaving));
  return SaveHelmValues(path, yaml::Marshal(v), kValuesMode);
}

Result<void> SaveSecrets(const TessaryOptions& opts, const std::string& path) {
  // Starts as an object and not as null, so that having no secrets saves `{}`.
  json::Value v = json::Value::object();
  if (!opts.ClientSecret.empty()) v["idp"]["clientSecret"] = opts.ClientSecret;
  // All four entries are written once this holds, so a piece that isn't set is stored as empty
  // text. The contents are saved, not the file paths they came from.
  if (opts.CertDataPresent()) {
    v["preInstall"]["certData"] = {{"apiPrivateKeyData", opts.APIPrivateKeyData},
                                   {"apiCertChainData", opts.APICertChainData},
                                   {"portalPrivateKeyData", opts.PortalPrivateKeyData},
                                   {"portalCertChainData", opts.PortalCertChainData}};
  }
  return SaveHelmValues(path, yaml::Marshal(v), kSecretsMode);
}

Result<LoadedValues> LoadHelmValues(utils::CliProgressReporter& r, const std::string& values_path,
                                    const std::string& secrets_path, bool non_interactive,
                                    bool remove, term::Stdio stdio) {
  // Only an interactive run asks before reusing old files. A failed existence check is passed over
  // here because LoadOne repeats the check and reports the error.
  if (!non_interactive) {
    std::vector<std::string> found;
    for (const auto& p : {values_path, secrets_path}) {
      auto e = ::tq::utils::files::FileExists(p);
      if (e && *e) found.push_back(p);
    }
    // A removal needs the stored values, so it goes on without the question.
    if (!found.empty() && !remove) {
      r.Warn("Previous installation file(s) found - [{}]", strings::Join(found, " "));
      r.Println("  Tessary will use the values from these files for the installation");
      TQ_TRY(prompts::ChooseYesOrExit(false, "Do you want to continue?", stdio));
    }
  }
  TQ_ASSIGN_OR_RETURN(json::Value values, LoadOne(r, values_path, "values"));
  // Standard input is read once: "-" for both is one document holding both.
  json::Value secrets;
  if (secrets_path != "-" || values_path != "-") {
    TQ_ASSIGN_OR_RETURN(secrets, LoadOne(r, secrets_path, "secrets"));
  }
  LoadedValues out;
  // True only if some file held at least one key; a missing file, a lone banner and `{}` all count
  // as nothing loaded.
  out.loaded = (values.is_object() && !values.empty()) || (secrets.is_object() && !secrets.empty());
  out.tree = values.is_object() ? values : json::Value::object();
  // Merged second, so on a conflict the secrets file wins over the values file.
  if (secrets.is_object()) Merge(out.tree, secrets);
  return out;
}

// Leaves an optional unset when its key is absent, so callers can tell "not stored" from a stored
// false. A key that is present but null is not a boolean and is an error.
Result<InstallOptions> GetInstallOptions(const json::Value& values) {
  InstallOptions out;
  auto read = [&](std::string_view key, std::optional<bool>* into) -> Result<void> {
    const json::Value* v = At(values, "preInstall", key);
    if (v == nullptr) return Ok();
    if (!v->is_boolean()) return Errorf("invalid value for .{} in file (expect boolean)", key);
    *into = v->get<bool>();
    return Ok();
  };
  TQ_TRY(read("noManagementCRDs", &out.no_management_crds));
  TQ_TRY(read("simpleTestInstall", &out.simple_test_install));
  return out;
}

// Fills gaps from the loaded tree, in an order that matters: feature gates before the switch
// derived from them, and the domain before the host names built on it. It may return partway with
// some fields already changed, so a failed call leaves the options incomplete.
Result<void> SetTessaryOptionsAndDefaults(TessaryOptions& o, utils::CliProgressReporter& r,
                                          const json::Value& values) {
  if (const json::Value* gates = At(values, "api", "featureGates");
      gates != nullptr && !gates->is_null()) {
    if (!gates->is_array()) {
      Error e("invalid array in install values file at key api/featureGates");
      r.Error("Error parsing previous feature gates - {}", e.Text());
      return e;
    }
    for (const auto& g : *gates) {
      // Requires exactly one '=': `quillon=true` gives two parts, while `quillon` gives one and
      // `a=b=c` three, and both of those are errors.
      auto parts = strings::Split(Text(&g), "=");
      if (parts.size() != 2) {
        r.Error("Error parsing previous feature gates - {}", Text(&g));
        return Error("should be in format feature=true");
      }
      // The value is compared without case, the name as written. Gates stored as anything but true
      // are passed over, so the file can add a feature but can't turn off one set by flag, and
      // duplicates are not added again.
      if (strings::ToLower(parts[1]) == "true" && !o.FeatureFlagEnabled(parts[0])) {
        o.FeatureFlags.push_back(parts[0]);
      }
    }
  }
  // Placed after the loop so that a gate from the file counts just like one from the command line.
  if (!o.EnableQuillon && o.FeatureFlagEnabled("quillon")) o.EnableQuillon = true;

  Fill(o.Domain, values, "preInstall", "domain");
  // The host is taken from the endpoint URL, so scheme, port and path are stripped by URLHost.
  if (o.APIHostname.empty()) {
    const json::Value* ep = At(values, "api", "endpoint");
    o.APIHostname = ep ? URLHost(Text(At(*ep, "url"))) : "";
  }
  if (o.PortalHostname.empty()) {
    const json::Value* ep = At(values, "ui", "endpoint");
    o.PortalHostname = ep ? URLHost(Text(At(*ep, "url"))) : "";
  }
  if (o.InClusterKubeHostname.empty()) {
    const json::Value* ing = At(values, "hoskKube", "ingress");
    o.InClusterKubeHostname = ing ? Text(At(*ing, "hostname")) : "";
  }
  // In-cluster names put the prefix in front of the domain with a dash: `dev.example.org` gives
  // `portal-dev.example.org`, a sibling of the domain and not a name below it.
  if (o.InClusterMode) {
    if (o.PortalHostname.empty()) o.PortalHostname = "portal-" + o.Domain;
    if (o.APIHostname.empty()) o.APIHostname = "api-" + o.Domain;
    if (o.InClusterExposeKube && o.InClusterKubeHostname.empty()) {
      o.InClusterKubeHostname = "kube-" + o.Domain;
    }
  } else if (o.Domain.empty() && o.APIHostname.empty() && o.PortalHostname.empty()) {
    // Needs all three to be empty after flags and file were consulted; a single given name means
    // that the user manages DNS.
    o.AutomaticDNS = true;
  }

  const json::Value* certs = At(values, "preInstall", "certData");
  auto cert = [&](std::string_view key) { return certs ? Text(At(*certs, key)) : std::string(); };
  // A key file named on the command line also blocks the stored data, otherwise the old key would
  // sit beside the new file. The three blocks below keep the same rule for their own pieces.
  if (o.APIPrivateKeyData.empty() && o.APIPrivateKeyFile.empty()) {
    o.APIPrivateKeyData = cert("apiPrivateKeyData");
  }
  if (o.APICertChainData.empty() && o.APICertChainFile.empty()) {
    o.APICertChainData = cert("apiCertChainData");
  }
  if (o.PortalPrivateKeyData.empty() && o.PortalPrivateKeyFile.empty()) {
    o.PortalPrivateKeyData = cert("portalPrivateKeyData");
  }
  if (o.PortalCertChainData.empty() && o.PortalCertChainFile.empty()) {
    o.PortalCertChainData = cert("portalCertChainData");
  }
  if (o.CertDataPresent()) {
    r.Step("Loading static certificates");
    // Data from flags and from the file may be mixed by now, so the check covers the combined set.
    if (auto v = o.ValidateCerts(); !v) {
      return v.error().Within("unable to validate all certificate data - " + v.error().Text());
    }
    r.Success("Certificates and keys are valid");
  }

  Fill(o.InstanceIdentifier, values, "api", "tessaryInstanceIdentifier");
  // Generated only when neither flag nor file has one. SaveValues stores it, so later runs find
  // the same identifier instead of making a new one.
  if (o.InstanceIdentifier.empty())
    o.InstanceIdentifier = ::tq::utils::random::GenerateIdentifier();
  Fill(o.ClientID, values, "idp", "clientId");
  Fill(o.ClientSecret, values, "idp", "clientSecret");
  Fill(o.OpenIdURL, values, "idp", "serverUrl");
  Fill(o.APIImage, values, "api", "image");
  Fill(o.UIImage, values, "ui", "image");
  const json::Value* images = At(values, "api", "images");
  if (o.ChartImage.empty() && images) o.ChartImage = Text(At(*images, "charts"));
  if (o.AuthProxyImage.empty() && images) o.AuthProxyImage = Text(At(*images, "authProxy"));
  return Ok();
}

Result<void> SetInfraOptionsAndDefaults(InfrastructureOptions& i, utils::CliProgressReporter&,
                                        const json::Value& values) {
  Fill(i.Cloud, values, "preInstall", "cloud");
  Fill(i.CloudAccountID, values, "preInstall", "cloudAccountID");
  Fill(i.CloudRegion, values, "preInstall", "cloudRegion");
  Fill(i.ClusterName, values, "preInstall", "clusterName");
  Fill(i.NetworkName, values, "preInstall", "networkName");
  Fill(i.NetworkRange, values, "preInstall", "networkRange");
  Fill(i.GCPPodsRange, values, "preInstall", "podsRange");
  Fill(i.GCPServicesRange, values, "preInstall", "servicesRange");
  // Defaults come after the fills, so a stored range beats them. The GCP ranges are set whichever
  // cloud is chosen.
  if (i.NetworkRange.empty()) i.NetworkRange = "10.170.0.0/20";
  if (i.GCPPodsRange.empty()) i.GCPPodsRange = kDefaultGCPPodsRange;
  if (i.GCPServicesRange.empty()) i.GCPServicesRange = kDefaultGCPServicesRange;
  // Zero means "not set", so a zero from the command line can't override a count in the file.
  if (i.NumberOfAvailabilityZones == 0) {
    if (const json::Value* z = At(values, "preInstall", "numberOfAvailabilityZones");
        z != nullptr && !z->is_null()) {
      if (!z->is_number()) {
        return Error("invalid value for preInstall.numberOfAvailabilityZones zones in file");
      }
      // The range is checked on the rounded double before the cast, because converting a value
      // that doesn't fit an int is undefined behaviour. The finiteness test is needed for NaN, for
      // which both comparisons would be false.
      const double n = std::round(z->get<double>());
      if (!std::isfinite(n) || n < std::numeric_limits<int>::min() ||
          n > std::numeric_limits<int>::max()) {
        return Errorf(
            "invalid value for preInstall.numberOfAvailabilityZones in file - {} is out of range",
            Text(z));
      }
      i.NumberOfAvailabilityZones = static_cast<int>(n);
    }
  }
  // An unset list and an empty one are treated alike. A stored null isn't an array and leaves the
  // field as it was, and unquoted zones such as `1` are turned into text.
  if (!i.AzureAvailabilityZones || i.AzureAvailabilityZones->empty()) {
    if (const json::Value* z = At(values, "preInstall", "azureAvailabilityZones");
        z != nullptr && z->is_array()) {
      std::vector<std::string> zones;
      for (const auto& e : *z) zones.push_back(Text(&e));
      i.AzureAvailabilityZones = std::move(zones);
    }
  }
  i.AWSClusterAdminRoleARN = Get(values, "preInstall", "awsClusterAdminRoleARN");
  // An empty ARN is allowed and skips the check, as the setting is optional; otherwise the ARN
  // must name an IAM role, and a user ARN is refused.
  if (!i.AWSClusterAdminRoleARN.empty() &&
      !::tq::utils::cloud::aws::IsARNRole(i.AWSClusterAdminRoleARN)) {
    return Errorf("invalid arn - expect role for cluster managers not - {}",
                  i.AWSClusterAdminRoleARN);
  }
  return Ok();
}

}  // namespace tq::cmd::install::conf
