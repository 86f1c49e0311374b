/*
 * Compares each manifest document with the platform's copy by asking the server for a dry-run
 * apply, and prints the differences as YAML. Run loads the documents, skips those whose workspace
 * or channel is missing, reads the stored object, sends a dry-run update or create, and strips
 * server-managed values from both sides. Secrets are masked after that, and only then does
 * CalculateDiff turn both sides into text. An empty text means no difference, which is also what
 * decides the exit under FailOnDiff.
 */
#include "cli/pkg/cmd/tq/diff/diff.h"

#include <istream>

#include "cli/pkg/cmd/errors/errors.h"
#include "cli/pkg/cmd/utils/missing_resources.h"
#include "cli/pkg/cmd/utils/request.h"
#include "cli/pkg/cmd/utils/wait.h"
#include "lib/json/json.h"
#include "lib/yaml/diff.h"
#include "lib/yaml/yaml.h"
#include "pkg/client/client.h"

namespace tq::cmd::diff {
namespace {

constexpr std::string_view kOwnerLabel = "corvane.io/ownedBy";

// Missing metadata, missing labels and a label that is not a string all give "", so the caller
// needs one test for "no owner".
std::string OwnerOf(const json::Value& object) {
  auto meta = object.find("metadata");
  if (meta == object.end() || !meta->is_object()) return "";
  auto labels = meta->find("labels");
  if (labels == meta->end() || !labels->is_object()) return "";
  auto owner = labels->find(kOwnerLabel);
  return owner != labels->end() && owner->is_string() ? owner->get<std::string>() : "";
}

Result<std::string> EncodeYAML(const json::Value& object) {
  // A null stands for an object that does not exist yet. It becomes a YAML null document, so the
  // whole applied object shows as added.
  if (object.is_null()) return std::string("null\n");
  auto compact = json::Marshal(object);
  Result<std::string> text =
      compact ? yaml::JSONToYAML(*compact) : Result<std::string>(compact.error());
  if (!text) return Errorf("failed to encode object to yaml: {}", text.error().Text());
  return text;
}

}  // namespace

// The first pass walks the existing keys and settles every key that is on both sides; the second
// hides keys found only in the applied object. For existing {k: 1, m: 2} and applied {k: 1, m: 3,
// n: 4}, k becomes "(hidden)" on both sides, m gets the old and new placeholders, and n becomes
// "(hidden)" on the applied side.
void MaskSecretValues(json::Value& existing, json::Value& applied) {
  for (const char* field : {"data", "stringData"}) {
    json::Value* a = existing.is_object() && existing.contains(field) ? &existing[field] : nullptr;
    json::Value* b = applied.is_object() && applied.contains(field) ? &applied[field] : nullptr;
    // A field that is not a map has no keys to walk, so it is replaced whole, and both loops below
    // then pass over it.
    if (a != nullptr && !a->is_object()) *a = "(hidden)";
    if (b != nullptr && !b->is_object()) *b = "(hidden)";
    if (a != nullptr && a->is_object()) {
      for (auto it = a->begin(); it != a->end(); ++it) {
        const bool on_both = b != nullptr && b->is_object() && b->contains(it.key());
        // The values must be compared before either is overwritten, since the placeholders no
        // longer tell whether they differed.
        if (on_both && (*b)[it.key()] != *it) {
          *it = "(hidden: old value)";
          (*b)[it.key()] = "(hidden: new value)";
        } else {
          *it = "(hidden)";
          if (on_both) (*b)[it.key()] = "(hidden)";
        }
      }
    }
    if (b != nullptr && b->is_object()) {
      for (auto it = b->begin(); it != b->end(); ++it) {
        if (a == nullptr || !a->is_object() || !a->contains(it.key())) *it = "(hidden)";
      }
    }
  }
}

Result<std::string> CalculateDiff(const json::Value& existing, const json::Value& applied) {
  TQ_ASSIGN_OR_RETURN(std::string old_text, EncodeYAML(existing));
  TQ_ASSIGN_OR_RETURN(std::string new_text, EncodeYAML(applied));
  TQ_ASSIGN_OR_RETURN(auto results, yaml::Diff(old_text, new_text));
  std::string out;
  for (const auto& r : results) {
    if (r.status == yaml::DiffStatus::kIdentical) continue;
    // A result holding just a blank context line is dropped, because the caller counts any text
    // left over as a difference.
    if (r.text == "  \n") continue;
    out += r.text;
  }
  return out;
}

Result<void> DiffOptions::Validate() {
  if (Paths.empty()) return Error(errors::ErrMissingResourceFile);
  return Ok();
}

Result<void> DiffOptions::Run() {
  TQ_ASSIGN_OR_RETURN(utils::LoadedResources loaded,
                      ResourceLoader->LoadResourcesInOrder(Paths, R, StdIn(), true));
  const utils::ResourceDocuments& docs = loaded.documents;
  // Both lists are gathered once, before the loop, so the loop can skip documents without asking
  // the server about each one's parent.
  std::vector<std::string> missing_workspaces, missing_channels;
  for (auto [kind, list] :
       {std::pair{"Workspace", &missing_workspaces}, std::pair{"Channel", &missing_channels}}) {
    auto missing = utils::GetMissingResourcesForKind(*C, docs, kind);
    if (!missing) return missing.error().Wrap(fmt::format("failed to get existing {}", kind));
    *list = std::move(*missing);
  }

  bool found_diff = false;
  for (const auto& doc_ptr : docs) {
    utils::ResourceDocument& doc = *doc_ptr;
    const std::string display = utils::DisplayNameObject(doc.object);
    // A workspace defined in the same files still counts as missing here, because its own dry run
    // stores nothing that a later document could live in.
    if (utils::IsObjectInWorkspaceList(doc.object, missing_workspaces)) {
      R.Step("Cannot calculate diff for {}: workspace not present", display);
      continue;
    }
    if (utils::IsClusterPlanInChannelList(doc.object, missing_channels)) {
      R.Step("Cannot calculate diff for {}: channel not present", display);
      continue;
    }
    // The dry-run parameter is set here for reads and writes alike; a request made without this
    // helper would lack it. The create below takes a fresh request because the first one already
    // carries the object's name.
    auto base = [&]() -> Result<client::RestInterface> {
      auto req = utils::ClientWithResource(*C, doc.resource);
      req.Parameters({client::DryRunParameter(), client::ApplyParameter()});
      TQ_TRY(utils::SetNamespaceForRequest(req, doc, Workspace));
      return req;
    };
    TQ_ASSIGN_OR_RETURN(auto req, base());
    const std::string name = doc.object.GetName();
    req.Name(name);
    auto exists = req.Exists();
    if (!exists) {
      R.Error("Failed to check for existing resource {}: {}", display, exists.error().Text());
      return exists.error().Wrap(display);
    }
    json::Value existing;
    if (*exists) {
      auto parsed = json::Parse(req.Body());
      if (!parsed) {
        R.Error("Failed to check for existing resource {}: {}", display, parsed.error().Text());
        return parsed.error().Wrap(display);
      }
      existing = std::move(*parsed);
    }

    json::Value applied;
    Result<void> sent = Ok();
    if (*exists) {
      // The owner is read from the stored object, not from the document. With the label "ci" the
      // update carries owner=ci; an empty label adds no parameter.
      if (std::string owner = OwnerOf(existing); !owner.empty()) {
        req.Parameters({client::OwnerParameter(owner)});
      }
      sent = req.Payload(doc.object.Object()).Result(&applied).Update().Error();
    } else {
      TQ_ASSIGN_OR_RETURN(auto create, base());
      sent = create.Payload(doc.object.Object()).Result(&applied).Create().Error();
    }
    // A failed request ends the whole command, so the documents after it are not compared.
    if (!sent) {
      R.Error("Failed to calculate diff for {}: {}", display, sent.error().Text());
      return sent.error().Wrap(display);
    }
    // Copied before the stripping and masking below, so the document keeps the full answer. An
    // answer that is not an object leaves the document as it was loaded.
    if (applied.is_object()) doc.object.Object() = applied;

    utils::StripNonUserFacingValues(existing, false, false);
    utils::StripNonUserFacingValues(applied, false, false);
    if (doc.resource.kind == "Secret") MaskSecretValues(existing, applied);
    auto text = CalculateDiff(existing, applied);
    if (!text) {
      return Errorf("error calculating diff for {}: {}", display, text.error().Text());
    }
    if (text->empty()) {
      R.Step("No diffs for {}", display);
      continue;
    }
    found_diff = true;
    R.Step("Diff for {} (no changes applied):", display);
    R.Printf("{}\n", *text);
  }
  // Tested after the loop, so every difference is printed before the command fails. Skipped
  // documents do not count as differences.
  if (FailOnDiff && found_diff) return Error("diff found");
  return Ok();
}

// The options are returned beside the command so that a caller can set what has no flag here, such
// as Workspace. The raw pointers into the factory require it to outlive the command.
DiffCommand NewDiff(utils::Factory& f, std::shared_ptr<utils::ResourceLoader> loader) {
  auto o = std::make_shared<DiffOptions>();
  o->C = &f.Client();
  o->R = f.Progress();
  utils::Factory* fp = &f;
  o->StdIn = [fp]() -> std::istream& { return fp->Stdin(); };
  o->ResourceLoader = std::move(loader);
  auto cmd = std::make_unique<cli::Command>(
      "diff", "Allows you to see a diff between the existing and supplied resource");
  cmd->SetLong(
      "Shows the differences between the existing objects and those from the provided files / "
      "directories in a yaml format.");
  cmd->SetExample(
      "# Show the diff of all configuration objects in the current directory\n"
      "tq diff --file ./");
  auto& flags = cmd->Flags();
  flags.StringSliceVar(&o->Paths, "file", "f", {},
                       "path to file containing resource definition/s ('-' for stdin) `PATH`");
  flags.BoolVar(&o->FailOnDiff, "fail-on-diff", "", false,
                "If true gives an error exit code (1) if any diffs are found, Default: 'false'");
  cmd->SetRun(utils::DefaultRunFunc(o));
  return {std::move(cmd), o};
}

}  // namespace tq::cmd::diff
