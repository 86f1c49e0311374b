/*
 * Fetches an object, opens it as YAML in the user's editor, and sends it back when the text has
 * changed. DefaultEnvEditor picks the command line and EditorArgs adds the file's path to it.
 * TempFile removes the file on a return and RemoveOnTermination on a signal, so both must exist
 * before the editor starts. The text is parsed and decoded before the update, so content that is
 * not a resource never reaches the server.
 */
#include "cli/pkg/cmd/tq/edit/edit.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "cli/pkg/cmd/errors/errors.h"
#include "cli/pkg/cmd/utils/manifest.h"
#include "cli/pkg/cmd/utils/request.h"
#include "cli/pkg/cmd/utils/run.h"
#include "cli/pkg/cmd/utils/verb_completion.h"
#include "lib/os/file.h"
#include "lib/os/process.h"
#include "lib/yaml/yaml.h"

namespace tq::cmd::edit {
namespace {

// Removes the file on every way out of the edit, whatever the outcome.
class TempFile {
 public:
  explicit TempFile(std::string path) : path_(std::move(path)) {}
  ~TempFile() { std::remove(path_.c_str()); }
  // A copy would remove the file while the other holder still needs it.
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

Result<std::string> ReadWhole(const std::string& path) {
  // Binary mode keeps line ends as the editor wrote them, so the comparison with the original text
  // is exact.
  std::ifstream in(path, std::ios::binary);
  if (!in) return Errorf("open {}: no such file or directory", path);
  std::stringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return Errorf("read {}: input/output error", path);
  return ss.str();
}

struct EditOptions : utils::RunHandler {
  client::Interface* c = nullptr;
  utils::CliProgressReporter r{nullptr};
  std::string Name;
  std::string Resource;
  utils::WorkspaceKey Workspace;
  bool Force = false;
  std::string Owner;

  Result<void> Validate() override {
    if (Resource.empty()) return Error(errors::ErrMissingResource);
    if (Name.empty()) return Error(errors::ErrMissingName);
    TQ_ASSIGN_OR_RETURN(auto row, utils::LookupResource(Resource));
    if (row.IsWorkspaceScoped() && Workspace.empty()) return Error(errors::ErrWorkspaceRequired);
    return Ok();
  }

  // Builds a new request on each call, one for the read and one for the write. Only kinds of
  // global scope go without the workspace; for a kind that Validate lets through without one,
  // Workspace may be empty here.
  client::RestInterface GetRequest(const utils::Resource& row) {
    if (row.IsScoped(utils::kGlobalScope)) return utils::ClientWithResource(*c, row);
    return utils::ClientWithWorkspaceResource(*c, Workspace, row);
  }

  Result<void> Run() override {
    TQ_ASSIGN_OR_RETURN(auto row, utils::LookupResource(Resource));
    auto get = GetRequest(row);
    TQ_TRY(get.Name(Name).Get().Error());
    TQ_ASSIGN_OR_RETURN(std::string original, yaml::JSONToYAML(get.Body()));

    // Owner-only and created exclusively: the object may be a Secret.
    TQ_ASSIGN_OR_RETURN(std::string path, os::WriteTempFile("", "tq-edit-*", original));
    TempFile file(path);
    RemoveOnTermination remove_on_signal(file.Path());

    auto editor = DefaultEnvEditor(os::ProcessEnv(), {"TESSARY_EDITOR", "KUBE_EDITOR", "EDITOR"});
    os::Command run;
    run.argv = EditorArgs(editor, file.Path());
    // Ctrl-C belongs to the editor; it must not end us and leave the file.
    run.ignore_interrupts = true;
    TQ_ASSIGN_OR_RETURN(os::ProcessResult ran, os::Run(run));
    // An editor that exits with a failure ends the edit before the file is read, so nothing is
    // sent.
    if (!ran.Success()) return Error(os::StatusText(ran));

    TQ_ASSIGN_OR_RETURN(std::string edited, ReadWhole(file.Path()));
    // The texts are compared byte by byte, so even a change in blanks or comments leads to an
    // update.
    if (edited == original) {
      r.Step("Edit cancelled, no changes made");
      return Ok();
    }
    auto json_text = yaml::YAMLToJSON(edited);
    if (!json_text) {
      return json_text.error().Within("failed to parse edited content: " +
                                      json_text.error().Text());
    }
    auto object = utils::DecodeUnstructuredJSON(*json_text);
    if (!object) {
      return object.error().Within("failed to structure edited content as a resource: " +
                                   object.error().Text());
    }
    auto put = GetRequest(row);
    std::vector<client::ParameterFunc> params;
    if (Force) params.push_back(client::ForceParameter());
    if (!Owner.empty()) params.push_back(client::OwnerParameter(Owner));
    // The name comes from the edited text, not the command line, so changing metadata.name
    // addresses another object. Kind and workspace stay those of the command line.
    put.Name(object->GetName()).Parameters(params);
    // The converted JSON itself is sent; the decoded object serves as a check, gives the name and
    // then receives the answer.
    put.RawPayload(*json_text + "\n").Result(&object->Object());
    if (auto sent = put.Update().Error(); !sent) {
      return sent.error().Within("failed to apply edited content: " + sent.error().Text());
    }
    r.Success("Edited content saved");
    return Ok();
  }
};

bool HasBlank(std::string_view s) { return s.find(' ') != std::string_view::npos; }

// Keeps empty words: in "ed  -w", with two blanks, the blanks at 2 and 3 give "ed", "" and "-w".
std::vector<std::string> SplitBlanks(std::string_view s) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t blank = s.find(' ', start);
    out.emplace_back(s.substr(start, blank == std::string_view::npos ? blank : blank - start));
    if (blank == std::string_view::npos) break;
    start = blank + 1;
  }
  return out;
}

}  // namespace

EditorCommand DefaultEnvEditor(const os::EnvLookup& env, const std::vector<std::string>& names) {
  std::string editor(kDefaultEditor);
  // The order of names is the priority: a set but empty variable is passed over, and the first
  // with text wins.
  for (const auto& name : names) {
    auto v = env(name);
    if (v && !v->empty()) {
      editor = *v;
      break;
    }
  }
  // Tested before the quotes, so a single word with backslashes, such as C:\ed.exe, runs directly.
  // "ed -w" becomes two arguments, while a text like "'my ed' -w" needs the shell to read its
  // quotes.
  if (!HasBlank(editor)) return {{editor}, false};
  if (editor.find_first_of("\"'\\") == std::string::npos) return {SplitBlanks(editor), false};
  auto shell = env("SHELL");
  std::string sh = shell && !shell->empty() ? *shell : std::string(kDefaultShell);
  std::string flag = sh == "cmd" ? "/C" : "-c";
  return {{sh, flag, editor}, true};
}

std::vector<std::string> EditorArgs(const EditorCommand& editor, const std::string& path) {
  std::vector<std::string> args = editor.args;
  // The empty check also guards front() and back() below, which need at least one argument.
  if (!editor.shell || args.empty()) {
    args.push_back(path);
    return args;
  }
  // The shell must read the path as it is: no expansion of "$" or "`".
  std::string quoted;
  if (args.front() == "cmd") {
    quoted = "\"" + path + "\"";
  } else {
    quoted = "'";
    for (char ch : path) {
      // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one added,
      // and a new one opened: a'b becomes 'a'\''b'.
      if (ch == '\'') {
        quoted += "'\\''";
      } else {
        quoted += ch;
      }
    }
    quoted += "'";
  }
  // The path joins the command text, because a POSIX shell would take an argument after it as $0
  // and not pass it to the editor.
  args.back() += " " + quoted;
  return args;
}

std::unique_ptr<cli::Command> NewEdit(utils::Factory& f) {
  // The flags write into these options and the run function shares them, so they must live as long
  // as the command.
  auto o = std::make_shared<EditOptions>();
  o->c = &f.Client();
  o->r = f.Progress();
  auto cmd = std::make_unique<cli::Command>("edit", "Allows you to edit a resource");
  cmd->SetExample("tq edit <resource> <name> [options]");
  cmd->Flags().BoolVar(&o->Force, "force", "", false,
                       "Overrides read-only (ignored unless you are a Tessary admin)");
  cmd->Flags().StringVar(&o->Owner, "owner", "", "",
                         "Sets the owner on the edit to the provided value");
  cmd->SetValidArgsFunction(utils::AutoCompleteKindThenName(f));
  cmd->SetRun(utils::DefaultRunFunc(o));
  return cmd;
}

}  // namespace tq::cmd::edit
