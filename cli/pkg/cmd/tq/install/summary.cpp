// The summary: the console's closing text, the --json-file result and the
// local administrator's password.
#include "cli/pkg/cmd/tq/install/conf/files.h"
#include "cli/pkg/cmd/tq/install/install.h"

namespace tq::cmd::install {
namespace {

constexpr std::string_view kLocalAdmin = "localadmin";

// "ws-main" becomes "main", a namespace without the prefix is returned whole, and a missing one
// gives an empty string.
std::string Workspace(const json::Value& obj) {
  std::string ns = obj.value("/metadata/namespace"_json_pointer, std::string());
  return ns.starts_with("ws-") ? ns.substr(3) : ns;
}

}  // namespace

// Gives one command per config in the order received. A config "aws" in namespace "ws-main" yields
// "tq setup cloudaccessconfig -w main --name aws", followed by --apply if its roles were set up
// before and --display if not.
std::vector<std::string> getSetupRolesCommands(const std::vector<json::Value>& configs) {
  std::vector<std::string> out;
  for (const auto& c : configs) {
    const json::Value* ann = nullptr;
    // The configs are const, and reading a missing key of a const JSON object with [] is
    // undefined, so contains must come first.
    if (c.contains("metadata") && c["metadata"].contains("annotations")) {
      ann = &c["metadata"]["annotations"];
    }
    // Only the presence of the annotation counts; its value is not read.
    bool applied =
        ann != nullptr && ann->is_object() && ann->contains("corvane.io/setupRolesLastRun");
    out.push_back(fmt::format("tq setup cloudaccessconfig -w {} --name {} {}", Workspace(c),
                              c.value("/metadata/name"_json_pointer, std::string()),
                              applied ? "--apply" : "--display"));
  }
  return out;
}

// Builds the text of the --json-file result. It can hold the administrator's password and the
// cluster token, so the string must not be logged.
std::string InstallCommand::InstallerValuesJSON(const std::vector<json::Value>& configs) const {
  json::Value v = json::Value::object();
  // Leaves out empty values, so a reader of the file tests whether a key exists instead of
  // comparing with "".
  auto put = [](json::Value& obj, const char* key, const std::string& s) {
    if (!s.empty()) obj[key] = s;
  };
  put(v, "clusterName", Infra.ClusterName);
  json::Value kube = json::Value::object();
  // Unless all three conditions hold, inClusterKube is still written, as an empty object.
  if (Opts.InClusterMode && Opts.InClusterExposeKube && !in_cluster_kube_token.empty()) {
    put(kube, "api", fmt::format("https://{}/", Opts.InClusterKubeHostname));
    put(kube, "token", in_cluster_kube_token);
  }
  v["inClusterKube"] = kube;
  json::Value post = json::Value::object();
  post["changePassword"] = fmt::format("tq create identity basicauth -u {}", kLocalAdmin);
  post["firstLogin"] = fmt::format("tq login {} --username {} -a https://{}/", Infra.ClusterName,
                                   kLocalAdmin, Opts.APIHostname);
  auto roles = getSetupRolesCommands(configs);
  // With no configs the key is absent, not an empty list.
  if (!roles.empty()) post["updateRoles"] = roles;
  v["postInstallCommands"] = post;
  // Nested pairs that each start with a string become a JSON object here, not an array of arrays.
  v["urls"] = {{"api", fmt::format("https://{}/", Opts.APIHostname)},
               {"ui", fmt::format("https://{}/", Opts.PortalHostname)}};
  json::Value user = {{"name", kLocalAdmin}};
  // Absent when this run assigned no password, for instance because the administrator already
  // existed.
  put(user, "password", assigned_admin_password);
  v["user"] = user;
  return v.dump(2);
}

// Only writes and returns the error; the callers decide how to report it and whether the password
// must go to the console instead.
Result<void> InstallCommand::jsonOutput(const std::vector<json::Value>& configs) {
  // The file holds the administrator's password and the instance's token.
  auto w = conf::WriteInstallFile(JsonFile, InstallerValuesJSON(configs), 0600);
  if (!w) {
    return w.error().Within(
        fmt::format("unable to save install output file {} - {}", JsonFile, w.error().Text()));
  }
  return Ok();
}

// Both callers first make sure that a password was assigned, as an empty one would be printed as a
// blank. It is passed as an argument and not as part of the format, so braces in it come out
// unchanged.
void InstallCommand::printAssignedPassword(std::string_view intro, std::string_view advice) {
  // The platform already holds this password; without it the operator
  // could not log in. Standard output only, as the summary: never a log
  // line or a trace.
  reporter.Printf("\n{}\n\nUsername:         {}\nInitial password: {}\n\n{}\n\n", intro,
                  kLocalAdmin, assigned_admin_password, advice);
}

// Does nothing if the run failed before a password was set. It returns no result, so trouble with
// the output file is printed and cannot replace the error that made the install fail.
void InstallCommand::reportPasswordOfFailedInstall() {
  if (assigned_admin_password.empty()) return;
  printAssignedPassword(
      "The install did not complete, but the local administrator's password was set:",
      "Log in with it once the error below is fixed; running the install again sets a new one.");
  if (JsonFile.empty()) return;
  // The password is on the console by now, so it is not lost if this write fails. With no configs
  // passed, the file has no updateRoles entry.
  if (auto j = jsonOutput({}); !j) {
    reporter.Error("Error saving file: {} - {}", JsonFile, j.error().Text());
  } else {
    reporter.Success("JSON file saved: {}", JsonFile);
  }
}

// Saves the file first, then prints the closing text. A failed save is returned as an error
// although the platform is installed, and the closing text is then skipped.
Result<void> InstallCommand::describeInstall(const std::vector<json::Value>& configs) {
  if (!JsonFile.empty()) {
    reporter.Step("Saving installation output as requested...");
    if (auto j = jsonOutput(configs); !j) {
      // The file was to be the only place of the new password.
      if (!assigned_admin_password.empty()) {
        printAssignedPassword(
            "Tessary is installed, but the output file could not be saved. The local "
            "administrator's password was set:",
            "This password will not be shown again - it is recommended to change it immediately "
            "with: tq create identity basicauth -u " +
                std::string(kLocalAdmin));
      }
      reporter.Error("Error saving file: {} - {}", JsonFile, j.error().Text());
      return j;
    }
    reporter.Success("JSON file saved: {}", JsonFile);
    // Quiet shortens the output only when a file was written, since that file holds any new
    // password. Without --json-file the full text is printed even under Quiet.
    if (Quiet) {
      reporter.Success("SUCCESS: Tessary is installed - UI: https://{}/ API: https://{}/",
                       Opts.PortalHostname, Opts.APIHostname);
      return Ok();
    }
  }
  const std::string docs = "https://docs.example.org/tessary/admin/local-users";
  reporter.Printf(
      "\n\n*********************************\nSUCCESS - Tessary is "
      "installed.\n*********************************\n\nThe user interface is available at: "
      "https://{}/\n",
      Opts.PortalHostname);
  // A pre-configured identity provider takes precedence; only without one does the text depend on
  // whether this run assigned a password.
  if (Opts.PreConfigureIDP()) {
    // The cluster name is used twice, hence the numbered fields; fmt does not allow them to be
    // mixed with plain {} in one string.
    reporter.Printf(
        "\nYour identity provider has been pre-configured as requested. Please ensure you have "
        "created the OIDC\nauth application as instructed above.\n\n# Create a profile (named "
        "{0}) and log in:\ntq login {0} -a https://{1}/\n\n",
        Infra.ClusterName, Opts.APIHostname);
  } else if (assigned_admin_password.empty()) {
    reporter.Printf(
        "\nThe local administrator user ({}) already exists and was left unchanged.\n\nTo add "
        "additional local users see {}\n\nFor production usage, it is strongly recommended to "
        "configure an IDP for authentication if you have\nnot already done "
        "so:\nhttps://{}/admin/configure/useraccess/idp\n",
        kLocalAdmin, docs, Opts.PortalHostname);
  } else {
    const std::string login = fmt::format("tq login {} --username {} -a https://{}/",
                                          Infra.ClusterName, kLocalAdmin, Opts.APIHostname);
    const std::string change = fmt::format("tq create identity basicauth -u {}", kLocalAdmin);
    reporter.Printf(
        "\nInitial login created (or reset) for administrator user:\n\nUsername:         "
        "{}\nInitial password: {}\n\nThis password will not be shown again - it is recommended "
        "to change this password\nimmediately as follows:\n\n# Create a profile (named {}) and "
        "log in using the above details:\n{}\n\n# Change the admin user password:\n{}\n\nTo add "
        "additional local users see {}\n\nFor production usage, it is strongly recommended to "
        "configure an IDP for authentication:\nhttps://{}/admin/configure/useraccess/idp\n",
        kLocalAdmin, assigned_admin_password, Infra.ClusterName, login, change, docs,
        Opts.PortalHostname);
  }
  if (!configs.empty()) {
    reporter.Println(
        "# Update Tessary's access to your cloud access configs by running the commands below:");
    // Printed ahead of the role commands so that they run against this installation; the profile
    // has the name used in the login command above.
    reporter.Println("tq profile use {}", Infra.ClusterName);
  }
  for (const auto& c : getSetupRolesCommands(configs)) reporter.Println("{}", c);
  if (!configs.empty()) {
    reporter.Println("");
    reporter.Println(
        "Failing to update Tessary's access roles may cause many functions of the system to "
        "operate incorrectly");
    reporter.Println("{}", std::string(104, '-'));
  }
  reporter.Println("");
  return Ok();
}

// Closes an --init-only run. The addresses are listed only if the DNS check was skipped, because
// the user then still has to enter them.
void InstallCommand::describeInitOnly(const infra::IngressAddresses& addresses) {
  reporter.Println("");
  reporter.Success(
      "Initialisation complete - install files created and all pre-flight checks passed");
  reporter.Println("");
  reporter.Step("Run `tq install --non-interactive` to run the install");
  reporter.Println("");
  reporter.Warn(
      "NOTE: IP addresses have been pre-allocated in your cloud account, if you decide not to "
      "proceed, clean up using `tq install --remove`");
  reporter.Println("");
  if (NoDNSCheck) {
    reporter.Println("");
    reporter.Println(
        "DNS has NOT been verified - use the below IP addresses to configure your DNS:");
    reporter.Println("");
    reporter.Println("JSON");
    reporter.Println("[");
    size_t i = 0;
    // JSON allows no comma after the last element. With two addresses the first has i = 1 < 2 and
    // gets one, the second has i = 2 and does not; with none the output is still a valid empty
    // array.
    for (const auto& [ip, id] : addresses) {
      ++i;
      reporter.Println("  {{ \"address\": \"{}\" }}{}", ip, i < addresses.size() ? "," : "");
    }
    reporter.Println("]");
  }
}

}  // namespace tq::cmd::install
