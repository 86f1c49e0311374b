// What the Azure fake does for managed clusters beyond the generic store:
// provider and feature registration walks, virtual-machine sizes with their
// zones, cluster identities and names Azure fills in, and agent pools kept
// in step with the cluster's agentPoolProfiles.
#include <fmt/format.h>

#include <algorithm>
#include <regex>

#include "testing/azure_fakes.h"

namespace tq::testing {
namespace {

using Json = nlohmann::json;

// The cast to unsigned char matters: std::tolower is undefined for negative values, which a plain
// char above 127 can be. Map keys for namespaces, features and types go through here, so lookups
// ignore case.
std::string Low(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Pads the number to twelve digits, so 7 gives an id ending in 000000000007 and a test run
// produces predictable values.
std::string Uuid(int n) { return fmt::format("00000000-0000-4000-9000-{:012d}", n); }

// The value inside "location eq '<value>'", if the filter is that.
std::string LocationFilter(const std::string& filter) {
  // The pattern has to cover the whole filter. Anything else yields an empty string, which the SKU
  // listing takes as "no location filter" and answers with the full list.
  static const std::regex kLoc("^location eq '([^']*)'$", std::regex::icase);
  std::smatch m;
  return std::regex_match(filter, m, kLoc) ? Low(m[1]) : "";
}

}  // namespace

// The count is copied into a registration when its POST arrives, so a change here leaves
// registrations already under way alone.
void AzureFake::SetRegistrationReads(int reads) {
  std::lock_guard l(mu_);
  registration_reads_ = reads;
}
// Seeds a provider with no reads left: a state of "Registering" set here turns into "Registered"
// on the first GET, while other states stay put.
void AzureFake::SetProviderState(const std::string& ns, const std::string& state) {
  std::lock_guard l(mu_);
  providers_[Low(ns)] = Registration{state, 0};
}
// The key joins namespace and feature with a slash and must be built the same way as in
// ServeRegistrations, or the seeded state is not found.
void AzureFake::SetFeatureState(const std::string& ns, const std::string& feature,
                                const std::string& state) {
  std::lock_guard l(mu_);
  features_[Low(ns + "/" + feature)] = Registration{state, 0};
}
// The location is stored twice because the two fields serve different readers: the listing filters
// on "locations", while the zones hang on the matching "locationInfo" item.
void AzureFake::AddResourceSku(const std::string& location, const std::string& name,
                               std::vector<std::string> zones) {
  std::lock_guard l(mu_);
  skus_.push_back({{"resourceType", "virtualMachines"},
                   {"name", name},
                   {"locations", {location}},
                   {"locationInfo", {{{"location", location}, {"zones", zones}}}},
                   {"restrictions", Json::array()}});
}

// Takes the registration by reference because a read is what moves it on. With two reads
// configured, the first two GETs say "Registering" and the third says "Registered"; with zero, the
// first GET already does.
Answer AzureFake::ReadRegistration(Registration& reg, Json doc, bool feature) {
  // The state is tested first so that the counter goes down just while a registration is pending.
  if (reg.state == "Registering" && reg.reads_left-- <= 0) reg.state = "Registered";
  // A feature carries its state inside "properties", a provider in a top-level
  // "registrationState".
  if (feature) {
    doc["properties"] = {{"state", reg.state}};
  } else {
    doc["registrationState"] = reg.state;
  }
  return Answer::Json(200, doc.dump());
}

void AzureFake::AddClientSecret(const std::string& client_id, const std::string& secret) {
  std::lock_guard l(mu_);
  client_secrets_[client_id] = secret;
}
void AzureFake::AddLocation(const std::string& name, const std::string& display_name) {
  std::lock_guard l(mu_);
  locations_.push_back(
      {{"name", name}, {"displayName", display_name}, {"metadata", {{"regionType", "Physical"}}}});
}

// Collects the form fields, checks the grant type, then accepts either a secret set through
// AddClientSecret or a password that SecretMatches finds on an application. It takes no lock
// itself.
Answer AzureFake::ServeToken(const RecordedRequest& r) {
  std::map<std::string, std::string> form;
  // Query parameters go in first, so a body field of the same name replaces them.
  for (const auto& [k, v] : r.params) form[k] = v;
  // The form body, "a=b&c=d" with percent escapes.
  size_t i = 0;
  while (i < r.body.size()) {
    size_t amp = r.body.find('&', i);
    if (amp == std::string::npos) amp = r.body.size();
    std::string kv = r.body.substr(i, amp - i);
    size_t eq = kv.find('=');
    // Undoes form encoding for names and values alike: "a%2Fb+c" becomes "a/b c". A percent sign
    // with fewer than two characters after it is copied as it stands.
    auto decode = [](const std::string& s) {
      std::string out;
      for (size_t k = 0; k < s.size(); ++k) {
        if (s[k] == '+') {
          out += ' ';
        } else if (s[k] == '%' && k + 2 < s.size()) {
          out += static_cast<char>(std::stoi(s.substr(k + 1, 2), nullptr, 16));
          // Skips the two hex digits; the loop's own increment then passes the percent sign.
          k += 2;
        } else {
          out += s[k];
        }
      }
      return out;
    };
    // Splits at the first equals sign, so "a=b=c" gives a the value "b=c". Pieces without one are
    // dropped.
    if (eq != std::string::npos) form[decode(kv.substr(0, eq))] = decode(kv.substr(eq + 1));
    // Steps over the ampersand. After the last pair this lands one past the end, which stops the
    // loop.
    i = amp + 1;
  }
  auto refuse = [](const std::string& code, const std::string& desc) {
    return Answer::Json(401, Json{{"error", code}, {"error_description", desc}}.dump());
  };
  // Indexing the map yields an empty string for a missing field, so a request without a grant type
  // is refused here too.
  if (form["grant_type"] != "client_credentials") {
    return refuse("unsupported_grant_type", "AADSTS70003: The grant type is not supported.");
  }
  auto it = client_secrets_.find(form["client_id"]);
  // Applications made through the directory sign in with their passwords.
  const bool app_password = SecretMatches(form["client_id"], form["client_secret"]);
  // The client is unknown only if neither source has it. An application with a wrong password and
  // no entry in client_secrets_ therefore gets this answer, not the invalid-secret one.
  if (it == client_secrets_.end() && !app_password) {
    return refuse("unauthorized_client", "AADSTS700016: Application not found in the directory.");
  }
  // Reading through the iterator relies on the check above: without a matching application
  // password, the entry must exist by now.
  if (!app_password && it->second != form["client_secret"]) {
    return refuse("invalid_client", "AADSTS7000215: Invalid client secret provided.");
  }
  // The counter makes successive tokens differ. It is shared with the principal ids of clusters,
  // so a token request shifts the ids handed out later.
  return Answer::Json(200, Json{{"token_type", "Bearer"},
                                {"expires_in", "3599"},
                                {"resource", form["resource"]},
                                {"access_token", fmt::format("aad-token-{}", next_id_++)}}
                               .dump());
}

// Answers the location list, feature and provider registration and the SKU list. An empty optional
// means the request is none of these and is left to the caller.
std::optional<Answer> AzureFake::ServeRegistrations(const RecordedRequest& r) {
  static const std::regex kLocations("^/subscriptions/[^/]+/locations$", std::regex::icase);
  if (r.method == "GET" && std::regex_match(r.path, kLocations)) {
    return Answer::Json(200, Json{{"value", locations_}}.dump());
  }
  static const std::regex kProvider("^/subscriptions/([^/]+)/providers/([^/]+)(/register)?$",
                                    std::regex::icase);
  static const std::regex kFeature(
      "^/subscriptions/([^/]+)/providers/Microsoft\\.Features/providers/([^/]+)/features/"
      "([^/]+)(/register)?$",
      std::regex::icase);
  static const std::regex kSkus("^/subscriptions/[^/]+/providers/Microsoft\\.Compute/skus$",
                                std::regex::icase);
  std::smatch m;
  if (std::regex_match(r.path, m, kFeature)) {
    std::string ns = m[2], name = m[3];
    // Indexing creates an entry for a feature not seen before, and the reference lets the changes
    // below persist between requests.
    Registration& reg = features_[Low(ns + "/" + name)];
    std::string id = r.path;
    // Cuts the nine characters of "/register" so that the POST reports the same id as a later GET.
    // The matched group guarantees the suffix is there.
    if (m[4].matched) id.resize(id.size() - std::string("/register").size());
    Json doc = {
        {"id", id}, {"name", ns + "/" + name}, {"type", "Microsoft.Features/providers/features"}};
    if (m[4].matched && r.method == "POST") {
      // Registering again leaves a finished registration as it is, but restarts the count of one
      // that is still pending.
      if (reg.state != "Registered") {
        reg.state = "Registering";
        reg.reads_left = registration_reads_;
      }
      // The state is written directly instead of through ReadRegistration, so the POST does not
      // use up one of the pending reads.
      doc["properties"] = {{"state", reg.state}};
      return Answer::Json(200, doc.dump());
    }
    if (!m[4].matched && r.method == "GET") return ReadRegistration(reg, doc, true);
    return std::nullopt;
  }
  if (std::regex_match(r.path, m, kSkus) && r.method == "GET") {
    std::string want = LocationFilter(r.Param("$filter"));
    Json value = Json::array();
    for (const Json& sku : skus_) {
      // Comparing the first location is enough, since AddResourceSku stores one location per
      // entry. The same size in two regions is two entries.
      if (want.empty() || Low(sku["locations"][0]) == want) value.push_back(sku);
    }
    return Answer::Json(200, Json{{"value", value}}.dump());
  }
  // The Microsoft.Features namespace is kept out of provider registration and falls through to the
  // empty result.
  if (std::regex_match(r.path, m, kProvider) && Low(m[2]) != "microsoft.features") {
    std::string ns = m[2];
    Registration& reg = providers_[Low(ns)];
    Json doc = {{"id", "/subscriptions/" + std::string(m[1]) + "/providers/" + ns},
                {"namespace", ns}};
    if (m[3].matched && r.method == "POST") {
      // Follows the same rule as features: "Registered" stays, anything else starts over with the
      // configured number of reads.
      if (reg.state != "Registered") {
        reg.state = "Registering";
        reg.reads_left = registration_reads_;
      }
      doc["registrationState"] = reg.state;
      return Answer::Json(200, doc.dump());
    }
    if (!m[3].matched && r.method == "GET") return ReadRegistration(reg, doc, false);
  }
  return std::nullopt;
}

// Fills the tables that ServeArm consults by lowercased type. The cluster and pool hooks below
// mirror each other: a cluster write creates pool resources, and a pool write or delete edits the
// cluster's profiles.
void AzureFake::AddDefaultHooks() {
  AddNetworkHooks();
  AddPublicIPHooks();
  // A PUT stores "Creating", and the next GET or operation poll moves it to "Succeeded".
  walks_[Low("Microsoft.ContainerService/managedClusters")] = {"Creating", "Succeeded"};
  walks_[Low("Microsoft.ContainerService/managedClusters/agentPools")] = {"Creating", "Succeeded"};
  // With one step, the first read after a DELETE still finds the cluster and the second one
  // removes it.
  deletion_steps_[Low("Microsoft.ContainerService/managedClusters")] = 1;
  deletion_steps_[Low("Microsoft.ContainerService/managedClusters/agentPools")] = 1;

  // A cluster gets what Azure fills in, keeps its identity across updates,
  // and has an agent pool for each profile.
  hooks_[Low("Microsoft.ContainerService/managedClusters")] =
      ArmHooks{nullptr, [this](const ArmCall& call, Json& stored, ArmStore& store) {
                 // Splits the id and drops empty pieces, so in
                 // "/subscriptions/s/resourceGroups/g/..." the group is at index 3.
                 const std::vector<std::string> parts = [&] {
                   std::vector<std::string> out;
                   std::string id = call.id;
                   size_t i = 0;
                   while (i < id.size()) {
                     size_t j = id.find('/', i);
                     if (j == std::string::npos) j = id.size();
                     if (j > i) out.push_back(id.substr(i, j - i));
                     i = j + 1;
                   }
                   return out;
                 }();
                 const std::string group = parts.size() > 3 ? parts[3] : "";
                 const std::string name = stored.value("name", "");
                 const std::string location = stored.value("location", "");
                 Json& props = stored["properties"];
                 // A name configured for this cluster wins even over one in the request. Otherwise
                 // an existing value is kept, and a missing one is built, such as
                 // "c1-dns.hcp.eastus.azmk8s.io".
                 if (auto f = cluster_fqdns_.find(Low(call.id)); f != cluster_fqdns_.end()) {
                   props["fqdn"] = f->second;
                 } else if (!props.contains("fqdn")) {
                   props["fqdn"] = fmt::format("{}-dns.hcp.{}.azmk8s.io", name, location);
                 }
                 // Cluster c1 in group g and eastus gets "MC_g_c1_eastus" unless the document
                 // already names a group.
                 if (!props.contains("nodeResourceGroup")) {
                   props["nodeResourceGroup"] = fmt::format("MC_{}_{}_{}", group, name, location);
                 }
                 if (stored.contains("identity") &&
                     stored["identity"].value("type", "") == "SystemAssigned") {
                   // Filling in just a missing principal id means a PATCH, which starts from the
                   // stored document, does not draw a new one. The tenant id is the same for all
                   // clusters.
                   if (!stored["identity"].contains("principalId")) {
                     stored["identity"]["principalId"] = Uuid(next_id_++);
                     stored["identity"]["tenantId"] = Uuid(0);
                   }
                 }
                 if (props.contains("agentPoolProfiles") && props["agentPoolProfiles"].is_array()) {
                   for (Json& profile : props["agentPoolProfiles"]) {
                     // As Azure lists them: each profile with its own state.
                     if (!profile.contains("provisioningState")) {
                       profile["provisioningState"] = "Succeeded";
                     }
                     // Put writes straight to the store without running hooks, so the pool hook
                     // below does not fire and write back into the array being looped over.
                     Json pool = {{"id", call.id + "/agentPools/" + profile.value("name", "")},
                                  {"name", profile.value("name", "")},
                                  {"type", "Microsoft.ContainerService/managedClusters/agentPools"},
                                  {"properties", profile}};
                     // As a resource the pool has its name at the top level, so it leaves the
                     // properties. The pool hook puts it back when it builds a profile.
                     pool["properties"].erase("name");
                     pool["properties"]["provisioningState"] = "Succeeded";
                     store.Put(pool);
                   }
                 }
               }};
  // An agent pool is mirrored into its cluster's profiles, and leaves them
  // when it is deleted.
  auto parent_of = [](const std::string& id) { return id.substr(0, id.rfind("/agentPools/")); };
  hooks_[Low("Microsoft.ContainerService/managedClusters/agentPools")] =
      ArmHooks{[parent_of](ArmCall& call, ArmStore& store) -> std::optional<Answer> {
                 // Other methods pass untouched. For a DELETE the profile goes at once, and the
                 // empty result lets ServeArm carry on with the pool's own stepwise deletion.
                 if (call.request.method != "DELETE") return std::nullopt;
                 if (Json* cluster = store.Find(parent_of(call.id)); cluster != nullptr) {
                   Json& profiles = (*cluster)["properties"]["agentPoolProfiles"];
                   // A cluster without a profile list has nothing to drop.
                   if (profiles.is_array()) {
                     std::string name = call.id.substr(call.id.rfind('/') + 1);
                     Json kept = Json::array();
                     for (const Json& p : profiles) {
                       if (p.value("name", "") != name) kept.push_back(p);
                     }
                     profiles = kept;
                   }
                 }
                 return std::nullopt;
               },
               [parent_of](const ArmCall& call, Json& stored, ArmStore& store) {
                 Json* cluster = store.Find(parent_of(call.id));
                 // Without a stored cluster there is no list to mirror into.
                 if (cluster == nullptr) return;
                 // Works on a copy, so adding the name does not change the properties stored for
                 // the pool.
                 Json profile = stored["properties"];
                 profile["name"] = stored.value("name", "");
                 Json& profiles = (*cluster)["properties"]["agentPoolProfiles"];
                 // A cluster created without profiles gets its list with the first pool.
                 if (!profiles.is_array()) profiles = Json::array();
                 for (Json& p : profiles) {
                   // A pool already listed is replaced in place, which keeps the order and avoids
                   // a second profile on a repeated PUT.
                   if (p.value("name", "") == profile["name"]) {
                     p = profile;
                     return;
                   }
                 }
                 profiles.push_back(profile);
               }};
}

}  // namespace tq::testing
