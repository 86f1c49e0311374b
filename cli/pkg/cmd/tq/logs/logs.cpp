/*
 * Fetches a pod's log in one request and copies it to standard output. Validate refuses a missing
 * workspace, namespace or cluster before Run builds the request. Run takes the pod from the first
 * argument, has PodLogPath escape the values into a path, and passes the body to CopyLines only
 * when the request succeeded. An empty pod name is not refused but sent on.
 */
#include "cli/pkg/cmd/tq/logs/logs.h"

#include <iostream>

#include "cli/pkg/cmd/errors/errors.h"
#include "cli/pkg/cmd/utils/run.h"
#include "lib/http/url.h"

namespace tq::cmd::logs {
namespace {

struct LogsOptions : utils::RunHandler {
  utils::Factory* f = nullptr;
  std::vector<std::string> Args;
  std::string Name;
  std::string Namespace;
  std::string Cluster;
  std::string Tail;
  utils::WorkspaceKey Workspace;

  Result<void> Validate() override {
    if (Workspace.empty()) return Error(errors::ErrWorkspaceRequired);
    if (Namespace.empty()) return Error("namespace claim is required");
    if (Cluster.empty()) return Error("cluster is required");
    return Ok();
  }

  Result<void> Run() override {
    if (!Args.empty()) Name = Args[0];
    auto req = f->ClientWithEndpoint(PodLogPath(Workspace, Cluster, Namespace, Name));
    // Without --tail the parameter is left out altogether, not sent empty.
    if (!Tail.empty()) req.Parameters({client::QueryParameter("tail", Tail)});
    TQ_TRY(req.Get().Error());
    return CopyLines(req.Body(), std::cout);
  }
};

}  // namespace

std::string PodLogPath(const std::string& workspace, const std::string& cluster,
                       const std::string& ns, const std::string& pod) {
  // Escaped one by one: a "?", "#", "%" or "/" in a value must not reshape
  // the path.
  return "/workspaces/" + http::PathEscape(workspace) + "/resources/clusters/" +
         http::PathEscape(cluster) + "/namespaces/" + http::PathEscape(ns) + "/pods/" +
         http::PathEscape(pod) + "/logs";
}

Result<void> CopyLines(std::string_view body, std::ostream& out) {
  size_t at = 0;
  while (at < body.size()) {
    size_t end = body.find('\n', at);
    // The newline stays with its line: for "a\nb" the first pass writes bytes 0 and 1, and the
    // second, finding no newline, writes the rest, byte 2.
    end = end == std::string_view::npos ? body.size() : end + 1;
    out.write(body.data() + at, static_cast<std::streamsize>(end - at));
    out.flush();
    // Checked after the flush, since a buffered write may fail only then; the first failure ends
    // the copy.
    if (!out) return Error("write /dev/stdout: the log could not be written");
    at = end;
  }
  return Ok();
}

std::unique_ptr<cli::Command> NewCmdLogs(utils::Factory& f) {
  // The flags below write through raw pointers into this object, so it must outlive this function;
  // the run function receives the shared pointer.
  auto o = std::make_shared<LogsOptions>();
  o->f = &f;
  auto cmd = std::make_unique<cli::Command>("logs", "Retrieve logs from a pod");
  cmd->SetHidden();
  cmd->SetLong("\nAllows you to retrieve logs from pods in your workspace clusters");
  cmd->SetExample(
      "\n# Get logs from a pod\n$ tq logs -c CLUSTER -n NAMESPACE PODNAME\n# Example:\n"
      "$ tq logs -c aks -n cert-manager cert-manager-6cc569c99f-8xzc6\n");
  cmd->Flags().StringVar(&o->Namespace, "namespace", "n", "", "Namespace in the cluster");
  cmd->Flags().StringVar(&o->Cluster, "cluster", "c", "", "Cluster name");
  cmd->Flags().StringVar(&o->Tail, "tail", "t", "", "Bottom number of lines to tail");
  cmd->SetRun(utils::DefaultRunFunc(o));
  return cmd;
}

}  // namespace tq::cmd::logs
