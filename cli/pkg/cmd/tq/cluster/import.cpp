/*
 * Brings the cluster behind the current kube context into a workspace, or prints the manifests it
 * would need. Run asks which of the two is wanted; the import path confirms the context, settles a
 * Secret name, applies the embedded manifests, polls for the service account's token, and stores
 * CA, endpoint and token as a Secret in the workspace. A cluster resource naming that Secret is
 * then created through ClusterOptions. The order matters: the Secret needs the token, the token
 * needs the applied account, and the cluster refers to the Secret name held in the ServiceAccount
 * field.
 */
#include <fstream>
#include <iterator>
#include <sstream>

#include "cli/pkg/cmd/errors/errors.h"
#include "cli/pkg/cmd/tq/cluster/cluster.h"
#include "cli/pkg/cmd/utils/choice.h"
#include "cli/pkg/cmd/utils/progress.h"
#include "cli/pkg/cmd/utils/resources.h"
#include "cli/pkg/cmd/utils/wait.h"
#include "lib/base/encoding.h"
#include "lib/base/gofmt.h"
#include "lib/base/retry.h"
#include "lib/json/json.h"
#include "lib/kube/status.h"
#include "lib/yaml/yaml.h"
#include "pkg/common/keys.h"
#include "pkg/utils/files/files.h"
#include "pkg/utils/kubernetes/kubernetes.h"
#include "pkg/utils/render/render.h"
#include "pkg/utils/template/template.h"

namespace tq::cmd::cluster {
namespace {

namespace kubeutil = ::tq::utils::kubernetes;
namespace render = ::tq::utils::render;

// These names fill the template below, and WaitForToken polls the same account and namespace, so
// the manifests and the wait cannot drift apart.
constexpr std::string_view kManagerNamespace = "tq-manager";
constexpr std::string_view kServiceAccount = "tessary-admin";
constexpr std::string_view kServiceAccountNamespace = "kube-system";
constexpr std::string_view kTokenSecretType = "kubernetes.io/service-account-token";
// Upper limit for the token poll; the timeout message prints the same constant.
constexpr auto kTokenWait = std::chrono::seconds(30);

// Three kinds of object in one YAML stream, applied from top to bottom: the account, its binding
// to cluster-admin, and the manager namespace. The placeholders must match the keys set in
// GenerateAgentManifests. The annotation value is quoted because Kubernetes takes only strings
// there, and a bare true would parse as a boolean.
constexpr std::string_view kAgentManifests =
    "---\n"
    "apiVersion: v1\n"
    "kind: ServiceAccount\n"
    "metadata:\n"
    "  name: {{ .ServiceAccount }}\n"
    "  namespace: {{ .ServiceAccountNamespace }}\n"
    "  annotations:\n"
    "    {{ .Owner }}: \"true\"\n"
    "---\n"
    "apiVersion: rbac.authorization.k8s.io/v1\n"
    "kind: ClusterRoleBinding\n"
    "metadata:\n"
    "  name: tessary:provision\n"
    "  annotations:\n"
    "    {{ .Owner }}: \"true\"\n"
    "roleRef:\n"
    "  apiGroup: rbac.authorization.k8s.io\n"
    "  kind: ClusterRole\n"
    "  name: cluster-admin\n"
    "subjects:\n"
    "  - kind: ServiceAccount\n"
    "    name: {{ .ServiceAccount }}\n"
    "    namespace: {{ .ServiceAccountNamespace }}\n"
    "---\n"
    "apiVersion: v1\n"
    "kind: Namespace\n"
    "metadata:\n"
    "  name: {{ .Namespace }}\n"
    "  annotations:\n"
    "    {{ .Owner }}: \"true\"\n";

// Println ends the text with one line end of its own.
std::string_view WithoutLineEnds(std::string_view text) {
  while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  // The result is a view into the caller's text, so that text must outlive it; "a\n\n" gives "a",
  // and a text of line ends alone gives an empty view.
  return text;
}

// Escape code 33 turns the terminal text yellow and 0 resets it, so the rest of the line keeps its
// normal colour.
std::string Yellow(std::string_view text) { return fmt::format("\x1b[33m{}\x1b[0m", text); }

// What the server keeps for itself; a patch never touches it.
json::Value WithoutServerFields(json::Value obj) {
  // The argument is a copy, so the erasing here leaves the caller's object whole.
  obj.erase("status");
  // The API server puts finalizers into a namespace's spec. The document has no spec, so leaving
  // it in the live side would make the patch ask for its removal.
  if (obj.value("kind", "") == "Namespace") obj.erase("spec");
  if (obj.contains("metadata") && obj["metadata"].is_object()) {
    // The live object carries these and the document does not. In a merge patch a key missing from
    // the target becomes null, so a live uid would otherwise turn into "uid": null.
    for (const char* f :
         {"uid", "resourceVersion", "creationTimestamp", "generation", "managedFields", "selfLink",
          "deletionTimestamp", "deletionGracePeriodSeconds"}) {
      obj["metadata"].erase(f);
    }
  }
  return obj;
}

// The merge patch from the live object to the document, over the live
// resource version. A service account's token references belong to the
// cluster, not to the document, so they stay.
json::Value PatchFromLive(const json::Value& live, json::Value doc) {
  if (doc.value("kind", "") == "ServiceAccount") {
    for (const char* key : {"secrets", "imagePullSecrets"}) {
      // Copying the live list makes both sides equal, so the patch has no entry for it; without
      // the copy the list would be patched to null. A list that the document does state is left as
      // it is.
      if (!doc.contains(key) && live.contains(key)) doc[key] = live[key];
    }
  }
  // Both sides are stripped the same way, so the difference holds just what the document can
  // decide. Labels or annotations found on the live object but not in the document come out as
  // removals.
  json::Value patch = kube::CreateMergePatch(WithoutServerFields(live), WithoutServerFields(doc));
  // The version is written into the patch below, which needs an object to hold it.
  if (!patch.is_object()) patch = json::Value::object();
  const json::Value& meta = live.value("metadata", json::Value::object());
  if (meta.contains("resourceVersion")) {
    // The stripping took the version out, so it is put back from the live object. With a live
    // version of "41" and no other difference the patch is {"metadata":{"resourceVersion":"41"}},
    // and the API server answers with a conflict if the object has changed since it was read.
    patch["metadata"]["resourceVersion"] = meta["resourceVersion"];
  }
  return patch;
}

// Reads one base64 entry of a Secret. A missing key, a value that is not a string and text that
// does not decode all give "", which WaitForToken takes as "not filled yet".
std::string DataValue(const json::Value& secret, const char* key) {
  const json::Value& data = secret.value("data", json::Value::object());
  if (!data.is_object() || !data.contains(key) || !data[key].is_string()) return "";
  auto decoded = encoding::Base64Decode(data[key].get<std::string>());
  return decoded ? *decoded : "";
}

// State of one import. ServiceAccount is not the account in the cluster, whose name is fixed
// above, but the name of the workspace Secret that holds its credentials; ChooseSecretName may
// change it, and Secret and ProvisionCluster read it afterwards.
struct ClusterImportOptions : utils::DefaultHandler {
  utils::Factory* f = nullptr;
  utils::WorkspaceKey Workspace;
  std::string Name;
  bool Force = false;
  std::string ServiceAccount;
  bool NoWait = false;
  bool DryRun = false;
  ::tq::Context Context;
  term::Stdio io;

  Result<void> Validate() override {
    if (Workspace.empty()) return Error(errors::ErrWorkspaceRequired);
    // An unnamed cluster would give an unnamed Secret and Cluster.
    if (Name.empty()) return Error(errors::ErrMissingName);
    return Ok();
  }

  Result<void> Run() override {
    // The Secret takes the cluster's name to begin with; ChooseSecretName replaces it if that name
    // is in use.
    ServiceAccount = Name;
    utils::Choice mode;
    mode.Label = "How would you like to import the cluster?";
    mode.Selections = {
        std::make_shared<utils::Selection>(utils::Selection{
            "",
            "Configure (Use current kube context, provision the service account and create "
            "cluster)",
            "configure", false}),
        std::make_shared<utils::Selection>(utils::Selection{
            "", "Show (Show me what needs to provisioned in the cluster)", "show", false})};
    mode.Stdio = io;
    TQ_ASSIGN_OR_RETURN(auto chosen, mode.Run());
    // Showing needs no kube context and leaves before the provisioning steps; the other choice
    // falls through to them.
    if (chosen->Value == "show") {
      TQ_ASSIGN_OR_RETURN(std::string manifests, GenerateAgentManifests(kAgentManifests));
      f->Println("{}", WithoutLineEnds(manifests));
      return Ok();
    }
    // A failure here returns at once, so no cluster resource is created that names a Secret which
    // was not stored.
    TQ_TRY(ProvisionServiceAccount());
    return ProvisionCluster();
  }

 private:
  // Does the cluster side first and the workspace side last. The questions, the CA and the
  // manifests are dealt with before the first change, so a failure in them leaves the cluster as
  // it was.
  Result<void> ProvisionServiceAccount() {
    TQ_ASSIGN_OR_RETURN(std::string context, kubeutil::GetCurrentKubeContext());
    if (context.empty()) return Error("no kube context currently defined in the kubectl config");
    TQ_ASSIGN_OR_RETURN(kube::RestConfig config, kubeutil::GetCurrentKubeConfig());
    f->Println("{} Using the current kube context: {}", utils::IconGood, Yellow(context));
    f->Println("{} Kubernetes endpoint: {}", utils::IconGood, config.host);

    utils::Choice confirm;
    confirm.Label = "Are you sure you want to import the cluster (details above)?";
    confirm.Confirm = true;
    // The default answer declines, so accepting it without a choice does not start the import.
    confirm.Default = "n";
    confirm.Stdio = io;
    TQ_ASSIGN_OR_RETURN(auto answer, confirm.Run());
    if (!IsYes(answer->Value)) {
      f->Println("{} Skipping the importing of cluster", utils::IconGood);
      // The process ends here with status 0. Returning Ok instead would let Run go on to
      // ProvisionCluster for a cluster the user has just declined.
      utils::Exit(0);
    }
    // Comes before the dry-run branch because the Secret shown there carries the chosen name too.
    TQ_TRY(ChooseSecretName());

    TQ_ASSIGN_OR_RETURN(std::string ca, CertificateAuthority(config));
    TQ_ASSIGN_OR_RETURN(std::string manifests, GenerateAgentManifests(kAgentManifests));
    if (DryRun) {
      // A dry run changes nothing in the cluster or the workspace: it shows
      // what would be applied and sent.
      f->Println("{}", WithoutLineEnds(manifests));
      return ShowSecret(ca, config.host);
    }

    f->Println("{} Attempting to provision a service account and permissions in cluster",
               utils::IconWaiting);
    TQ_ASSIGN_OR_RETURN(auto client, kubeutil::NewRuntimeClient(config));
    client->SetContext(Context);
    std::istringstream stream(manifests);
    auto docs = ::tq::utils::files::YAMLDocuments(stream);
    if (!docs) return Errorf("trying to decode the manifests: {}", docs.error().Text());
    // Documents go in one after the other, and the first failure ends the import. Those applied
    // before it stay in the cluster; a new run finds them and patches them.
    for (const auto& doc : *docs) TQ_TRY(Apply(*client, doc));

    f->Println("{} Waiting to for service account to obtain a service token", utils::IconWaiting);
    auto token = WaitForToken(*client);
    if (!token) {
      return token.error().Within("waiting for service account to provision: " +
                                  token.error().Text());
    }
    f->Println("{} Successfully provisioned a service account in cluster", utils::IconGood);
    // The Secret gets the host from the kube config as its endpoint, together with the CA and the
    // token the poll returned.
    return ProvisionServiceAccountSecret(
        {{"ca.crt", ca}, {"endpoint", config.host}, {"token", *token}});
  }

  // The Secret name: the cluster's unless the workspace has one of that
  // name; --force keeps the name and replaces that Secret.
  Result<void> ChooseSecretName() {
    auto row = f->Resources().MustLookup("secret");
    // A name typed by the user goes round the loop again, so it is checked against the workspace
    // just like the first one.
    for (;;) {
      TQ_ASSIGN_OR_RETURN(
          bool taken, f->ClientWithWorkspaceResource(Workspace, row).Name(ServiceAccount).Exists());
      if (!taken || Force) return Ok();
      f->Println("{} Secret name already in use, please advice on an alternative name",
                 utils::IconWarn);
      utils::Choice ask;
      ask.Label = "What name should we use for the secret containing the serviceaccount?";
      // The answer arrives as std::any; a value of another type gives a null pointer and is
      // refused like an empty name.
      ask.Validate = [](const std::any& v) -> Result<void> {
        const auto* s = std::any_cast<std::string>(&v);
        if (s == nullptr || s->empty()) return Error("cannot be empty");
        return Ok();
      };
      ask.Stdio = io;
      TQ_ASSIGN_OR_RETURN(auto answer, ask.Run());
      ServiceAccount = answer->Value;
    }
  }

  // The context's CA: its inline data, else the file it names.
  static Result<std::string> CertificateAuthority(const kube::RestConfig& config) {
    // Inline data wins even if a file is named as well. With neither, the result is an empty
    // string and not an error, so the Secret then holds an empty "ca.crt".
    if (!config.ca_data.empty() || config.ca_file.empty()) return config.ca_data;
    std::ifstream in(config.ca_file, std::ios::binary);
    // The extra parentheses around the first iterator keep the line from being parsed as a
    // function declaration.
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The iterators read the stream's buffer directly, so a failed open still shows in the
    // stream's state here and is reported with the file's name.
    if (!in.good() && !in.eof()) {
      return Errorf("unable to read certificate authority {}", config.ca_file);
    }
    if (!in.is_open()) return Errorf("unable to read certificate authority {}", config.ca_file);
    return text;
  }

  // Creates the object of one YAML document, or patches it if the cluster already has it, and
  // prints one line about the outcome.
  Result<void> Apply(kube::Client& client, const std::string& text) {
    auto converted = yaml::YAMLToJSON(text);
    if (!converted) return converted.error();
    TQ_ASSIGN_OR_RETURN(json::Value doc, json::Parse(*converted));
    kube::Unstructured desired(doc);
    // Starts with the identity alone: kind, name and, if the document has one, namespace.
    // GetIfExists works on this object, and the patch is then computed from its contents.
    kube::Unstructured live;
    live.SetGroupVersionKind(desired.GetGroupVersionKind());
    live.SetName(desired.GetName());
    // The binding and the namespace are cluster-scoped and have no namespace to set.
    if (!desired.GetNamespace().empty()) live.SetNamespace(desired.GetNamespace());
    auto exists = kubeutil::GetIfExists(client, live);
    if (!exists) {
      return exists.error().Within("trying to check if resource exists: " + exists.error().Text());
    }
    // A placeholder that one of the two branches below overwrites.
    Result<kube::Unstructured> applied = kube::Unstructured();
    if (*exists) {
      json::Value patch = PatchFromLive(live.Object(), doc);
      applied = client.Patch(desired.GetGroupVersionKind(), desired.GetNamespace(),
                             desired.GetName(), kube::kMergePatch, patch.dump());
    } else {
      applied = client.Create(desired);
      if (!applied) {
        applied = applied.error().Within("trying to create resource in cluster: " +
                                         applied.error().Text());
      }
    }
    // Taken from the document and not from the reply, so the line can name the resource after a
    // failure as well.
    const std::string self = kubeutil::GetRuntimeSelfLink(desired);
    if (!applied) {
      f->Println("{} {} failed to apply the resource: {}", utils::IconBad, self,
                 applied.error().Text());
      return applied.error();
    }
    f->Println("{} Applying {} resource to cluster", utils::IconGood, self);
    return Ok();
  }

  // The account's token. Clusters before 1.24 make a token Secret for every
  // account and list it; later ones do not, so when none is listed a token
  // Secret is asked for, and the wait takes whichever is filled first.
  Result<std::string> WaitForToken(kube::Client& client) {
    const kube::GroupVersionKind sa_kind{"", "v1", "ServiceAccount"};
    const kube::GroupVersionKind secret_kind{"", "v1", "Secret"};
    const std::string ns(kServiceAccountNamespace);
    const std::string sa(kServiceAccount);
    // Gives "tessary-admin-token", a fixed name, so a later import looks at the same Secret.
    const std::string own = sa + "-token";
    // Lives outside the poll function so that the token Secret is asked for once, and later rounds
    // go straight to reading it.
    bool requested = false;
    std::string token;
    TQ_TRY(PollWithPolicy(
        Context, Context.GetClock(), RetryPolicy::Poll(std::chrono::seconds(1), kTokenWait),
        Errorf("timeout after: {} waiting for service account: {}/{} secrets",
               FormatDuration(kTokenWait), ns, sa),
        [&](int) -> Result<bool> {
          auto account = client.Get(sa_kind, ns, sa);
          if (account) {
            const json::Value& listed = account->Object().value("secrets", json::Value::array());
            if (listed.is_array() && !listed.empty() && listed[0].is_object()) {
              auto secret = client.Get(secret_kind, ns, listed[0].value("name", ""));
              if (secret) {
                token = DataValue(secret->Object(), "token");
                // A Secret can exist before the cluster has put the token in, so an empty value
                // means another round and not success.
                if (!token.empty()) return true;
              }
            } else if (!requested) {
              kube::Unstructured secret;
              secret.SetGroupVersionKind(secret_kind);
              secret.SetName(own);
              secret.SetNamespace(ns);
              // Kubernetes fills a Secret of this type with a token for the account named in this
              // annotation; without it the Secret would stay empty until the timeout.
              secret.Object()["metadata"]["annotations"] = {
                  {"kubernetes.io/service-account.name", sa},
                  {std::string(common::kAnnotationOwner), "true"}};
              secret.Object()["type"] = kTokenSecretType;
              auto made = kubeutil::CreateIfNotExist(client, secret);
              if (!made) return made.error();
              requested = true;
            }
          }
          // Also runs in the round that made the request, so a token that is filled quickly is
          // returned without waiting for the next round.
          if (requested) {
            auto secret = client.Get(secret_kind, ns, own);
            if (secret) {
              token = DataValue(secret->Object(), "token");
              if (!token.empty()) return true;
            }
          }
          return false;
        }));
    return token;
  }

  // Builds the workspace Secret for both the real import and the dry run. Values come in as plain
  // text and are encoded here.
  json::Value Secret(const std::map<std::string, std::string>& data) const {
    json::Value secret = {{"apiVersion", "core/v1"},
                          {"kind", "Secret"},
                          {"metadata",
                           {{"name", ServiceAccount},
                            {"namespace", Workspace.Namespace()},
                            {"annotations",
                             {{std::string(common::kAnnotationDescription),
                               "Service account used for cluster: " + Name},
                              {std::string(common::kAnnotationOwner), "true"},
                              {std::string(common::kAnnotationType), "generic"}}}}},
                          {"data", json::Value::object()}};
    // Secret data is base64, so "abc" is stored as "YWJj". The token was decoded by DataValue, so
    // encoding it here does not encode it twice.
    for (const auto& [k, v] : data) secret["data"][k] = encoding::Base64Encode(v);
    return secret;
  }

  // Shows the Secret without a token entry, since a dry run creates no account that could issue
  // one.
  Result<void> ShowSecret(const std::string& ca, const std::string& endpoint) {
    TQ_ASSIGN_OR_RETURN(std::string text,
                        json::Marshal(Secret({{"ca.crt", ca}, {"endpoint", endpoint}})));
    // Separates this document from the manifests printed just before, so the output stays one YAML
    // stream.
    f->Println("---");
    return render::Render()
        ->Writer(&f->Writer())
        .Format("yaml")
        .Resource([text]() -> Result<std::string> { return text; })
        .Do();
  }

  // Sends the Secret to the workspace under the name ChooseSecretName settled on, passing on the
  // force and no-wait settings.
  Result<void> ProvisionServiceAccountSecret(const std::map<std::string, std::string>& data) {
    TQ_ASSIGN_OR_RETURN(std::string text, json::Marshal(Secret(data)));
    auto req = f->ClientWithWorkspaceResource(Workspace, f->Resources().MustLookup("secret"));
    req.RawPayload(text);
    return f->WaitForCreation(
        req, {utils::WithCreate(), utils::WithForce(Force), utils::WithNoWait(NoWait)});
  }

  // Hands over to the cluster creation code with the "unmanaged" plan. Must run after
  // ProvisionServiceAccount, which settles the Secret name passed on as ServiceAccount.
  Result<void> ProvisionCluster() {
    ClusterOptions o;
    o.Factory = f;
    o.Name = Name;
    o.Workspace = Workspace;
    o.Plan = "unmanaged";
    o.ServiceAccount = ServiceAccount;
    o.DryRun = DryRun;
    o.io = io;
    // In a dry run the cluster follows the Secret in the same YAML stream and needs its own
    // separator.
    if (DryRun) f->Println("---");
    TQ_TRY(o.Run());
    if (!DryRun) {
      // Left out in a dry run, where it would claim a change and mix a status line into the
      // printed YAML.
      f->Println("{} Successfully provisioned the service account for cluster", utils::IconGood);
    }
    return Ok();
  }
};

}  // namespace

std::string_view AgentManifestsTemplate() { return kAgentManifests; }

// Fills the template from the constants above. Both the show choice and the real import call it
// with the same template, so what is shown is what would be applied.
Result<std::string> GenerateAgentManifests(std::string_view text) {
  json::Value values = {{"Namespace", std::string(kManagerNamespace)},
                        {"Owner", std::string(common::kAnnotationOwner)},
                        {"ServiceAccount", std::string(kServiceAccount)},
                        {"ServiceAccountNamespace", std::string(kServiceAccountNamespace)}};
  return ::tq::utils::template_::Compile(text, values);
}

std::unique_ptr<cli::Command> NewCmdImportCluster(utils::Factory& f) {
  // The flags write into this object through plain addresses, so it has to outlive the parsing;
  // the run function is given the shared pointer. The factory is kept by address and must outlive
  // the command.
  auto o = std::make_shared<ClusterImportOptions>();
  o->f = &f;
  auto cmd =
      std::make_unique<cli::Command>("cluster", "Used to import a kubernetes cluster into Tessary");
  cmd->SetLong(
      "\nImports a kubernetes cluster into Tessary, using the currently selected kube\n"
      "context by default. A service account is created in the kube-system namespace\n"
      "and bound to the permissions Tessary requires. Only the kubernetes cluster is\n"
      "imported, not a cloud provider's managed implementation of it (EKS, AKS or\n"
      "GKE). The cluster is then added to the workspace and provisioned.\n");
  auto& flags = cmd->Flags();
  flags.BoolVar(&o->Force, "force", "", false, "Indicates we should force the operation");
  flags.BoolVar(&o->DryRun, "dry-run", "", false,
                "Shows the resource but does not apply or create (defaults: false)");
  cmd->SetRun(utils::DefaultRunFunc(o));
  return cmd;
}

}  // namespace tq::cmd::cluster
