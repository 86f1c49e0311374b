// AWS in tests: a moto server started once per test program (skipped
// visibly when moto_server is not on PATH) and a scripted proxy in front of
// it that answers chosen actions with given errors a number of times and
// forwards everything else.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lib/base/result.h"
#include "testing/fake_server.h"

namespace tq::aws {
class Session;
}

namespace tq::testing {

class TempDir;

class MotoServer {
 public:
  // The program's moto server, started on first use with
  // MOTO_IAM_LOAD_MANAGED_POLICIES=true (only the AWS managed policies the
  // system names); null (with the reason in
  // `why`) when it cannot run here.
  static MotoServer* Shared(std::string* why);
  ~MotoServer();

  std::string Url() const { return url_; }
  // Forgets every object (POST /moto-api/reset).
  Result<void> Reset();

 private:
  MotoServer() = default;
  int pid_ = -1;
  std::string url_;
  std::unique_ptr<TempDir> site_dir_;  // the emulator's start-up file
};

// One scripted failure: the next `times` requests of the action get it.
struct AwsFault {
  std::string action;  // query Action, or the operation of X-Amz-Target
  int times = 1;
  int status = 400;
  std::string code;
  std::string message;
  int skip = 0;  // matching requests let through before the first fault
};

// One scripted answer: the next `times` requests of the action get `body`
// (status 200) without reaching the emulator; with `edit`, the emulator's
// answer is forwarded through it instead.
struct AwsScript {
  std::string action;
  int times = 1;
  std::string body;
  std::function<std::string(const std::string&)> edit{};
  bool prefix = false;  // matches every action that starts with `action`
};

class AwsProxy {
 public:
  static Result<std::unique_ptr<AwsProxy>> Start(std::string upstream);
  std::string Url() const { return server_->Url(); }
  void AddFault(AwsFault fault);
  void AddScript(AwsScript script);
  // Forwards JSON requests of the action with the field set (for example a
  // small MaxResults, so that answers come in pages).
  void SetJsonField(std::string action, std::string key, int value);
  // The actions seen, in order (faulted ones included).
  std::vector<std::string> Actions() const;
  // The requests seen, in order.
  std::vector<RecordedRequest> Requests() const { return server_->Requests(); }
  void Clear();
  // The answer bodies forwarded, in order, with their actions.
  std::vector<std::pair<std::string, std::string>> Answers() const;
  // Number of requests of that action.
  int Count(const std::string& action) const;
  // Sees every request with its number since the last Clear (from 1): once
  // before it is answered (a false return drops it unforwarded with a 503)
  // and, when it was forwarded, once more after the emulator answered but
  // before the client hears back. Runs on the server's threads; Clear keeps
  // it.
  struct RequestHook {
    std::function<bool(int n, const std::string& action)> before{};
    std::function<void(int n, const std::string& action)> after{};
  };
  void SetRequestHook(RequestHook hook);

 private:
  AwsProxy() = default;
  std::unique_ptr<FakeServer> server_;
  std::string upstream_;
  mutable std::mutex mu_;
  std::vector<AwsFault> faults_;
  std::vector<AwsScript> scripts_;
  std::map<std::string, std::pair<std::string, int>> json_fields_;
  std::vector<std::string> actions_;
  std::vector<std::pair<std::string, std::string>> answers_;
  RequestHook hook_;
};

// The action a request names.
std::string AwsAction(const RecordedRequest& r);

// An organisation in the emulator (all features) with one organisational
// unit named `unit` below its root.
Result<void> CreateOrganizationWithUnit(const aws::Session& s, const std::string& unit);

}  // namespace tq::testing
