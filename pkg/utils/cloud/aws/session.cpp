/*
 * Builds AWS sessions and interprets what comes back through them. GetSession wraps fixed
 * credentials in a config and passes it to GetSessionFromConfig, which adds retries, logging and
 * the user agent. AssumeRoleFromSession and ForRegion work on copies, so the session they start
 * from keeps its region and credentials. The error helpers look for an AWS error inside a general
 * one, and both IsARNRole and GetAccountIDFromARN rely on ParseARN.
 */
#include "pkg/utils/cloud/aws/session.h"

#include <any>

#include "lib/aws/credentials.h"
#include "lib/base/gofmt.h"
#include "lib/base/log.h"
#include "lib/base/strings.h"
#include "pkg/apiserver/types/version.h"
#include "pkg/common/log.h"

namespace tq::utils::cloud::aws {
namespace awslib = ::tq::aws;

namespace {

constexpr std::string_view kSessionName = "tessary-session";

}  // namespace

void LogRetry(const awslib::Request& r, Duration delay) {
  std::string source = std::string(r.service ? r.service->id : "") + "/" +
                       (r.operation.empty() ? std::string("?") : r.operation);
  std::string reason;
  // An error takes precedence over a response. With neither, the reason stays empty.
  if (r.error) {
    reason = r.error->Text();
  } else if (r.response) {
    std::string_view line = r.response->status_line;
    // Drops the protocol and the code: "HTTP/1.1 503 Service Unavailable" leaves "Service
    // Unavailable", and the reason becomes "503 Service Unavailable".
    auto text = strings::Cut(strings::Cut(line, " ").after, " ").after;
    reason = fmt::format("{} {}", r.response->status, text);
  }
  common::Log(r.ctx).Warningf("retryable error ({}) from {} - will retry after delay of {}", reason,
                              source, FormatDuration(delay));
}

AwsSession GetSession(const Credentials& credentials, const std::string& region, bool retries) {
  awslib::Config config;
  awslib::Credentials c;
  c.access_key_id = credentials.AccessKeyID;
  c.secret_access_key = credentials.SecretAccessKey;
  c.provider = "StaticProvider";
  config.credentials = std::make_shared<awslib::StaticProvider>(c);
  config.region = region;
  return GetSessionFromConfig(config, retries);
}

// Writes its settings into the caller's config, which still has them after the return. Without
// retries, the config's own retry policy and hook stay as they were.
AwsSession GetSessionFromConfig(awslib::Config& config, bool retries) {
  if (retries) {
    config.retry = awslib::DefaultRetryPolicy(13);
    config.on_retry = LogRetry;
  }
  config.logger = [](std::string_view line) {
    BaseLogger().Debug(std::string(strings::TrimSuffix(line, "\n")));
  };
  auto session = std::make_shared<awslib::Session>(awslib::Session::New(config));
  session->handlers.build.PushFront("corvaneAwsAgent", [](awslib::Request& r) {
    awslib::AddToUserAgent(r, "tessary/" + apiserver::types::GetTQVersion());
  });
  return session;
}

AwsSession AssumeRoleFromSession(const AwsSession& session, const std::string& region,
                                 const std::string& role_arn) {
  auto copy = std::make_shared<awslib::Session>(*session);
  copy->SetRegion(region);
  // The argument is evaluated before SetCredentials runs, so the provider is made from a copy that
  // has the new region but still the source session's credentials.
  copy->SetCredentials(awslib::NewAssumeRoleProvider(*copy, role_arn, std::string(kSessionName),
                                                     std::chrono::hours(1)));
  return copy;
}

Session Session::ForRegion(const std::string& region) const {
  // In this case the result shares the underlying session with the original, so a change made
  // through one shows in the other.
  if (!session || session->Region() == region) return *this;
  Session out = *this;
  out.session = std::make_shared<awslib::Session>(*session);
  out.session->SetRegion(region);
  return out;
}

Result<Session> GetAWSSession(const Context& ctx, common::CloudAccessSessionProvider& provider,
                              std::string_view namespace_, std::string_view name,
                              const common::CloudAccessRole& role,
                              const std::vector<common::CloudAccessSessionOptionFunc>& opts) {
  TQ_ASSIGN_OR_RETURN(std::any got, provider.GetProviderSession(ctx, namespace_, name, role, opts));
  if (!got.has_value()) return Error(ErrAccountNotReady);
  // The pointer form of any_cast gives null for another type instead of throwing, which lets the
  // value and the shared_ptr be tried in turn. A null shared_ptr counts as not ready, like an
  // empty any.
  if (const auto* s = std::any_cast<Session>(&got)) return *s;
  if (const auto* p = std::any_cast<std::shared_ptr<Session>>(&got)) {
    if (!*p) return Error(ErrAccountNotReady);
    return **p;
  }
  return Error("invalid session type returned");
}

bool IsAWSErr(const Error& err, std::string_view code) {
  const awslib::AwsError* e = awslib::FindAwsError(err);
  return e && e->code == code;
}

bool IsAWSErrWithMessage(const Error& err, std::string_view code, std::string_view message) {
  if (!IsAWSErr(err, code)) return false;
  // Searches the error's whole text, while isAWSErr below searches only its message field. An
  // empty message matches in both.
  return message.empty() || awslib::FindAwsError(err)->Text().find(message) != std::string::npos;
}

bool isAWSErr(const Error& err, std::string_view code, std::string_view message) {  // NOLINT
  if (!IsAWSErr(err, code)) return false;
  return awslib::FindAwsError(err)->message.find(message) != std::string::npos;
}

bool IsAWSErrRequestFailureStatusCode(const Error& err, int status) {
  const awslib::AwsError* e = awslib::FindAwsError(err);
  return e && e->IsRequestFailure() && e->status_code == status;
}

std::string ARN::String() const {
  return fmt::format("arn:{}:{}:{}:{}:{}", Partition, Service, Region, AccountID, Resource);
}

Result<ARN> ParseARN(std::string_view text) {
  if (!text.starts_with("arn:")) return Error("arn: invalid prefix");
  // The limit of six keeps colons inside the resource:
  // "arn:aws:logs:eu-west-2:123456789012:log-group:x" gives the resource "log-group:x".
  std::vector<std::string> parts = strings::SplitN(text, ":", 6);
  if (parts.size() != 6) return Error("arn: not enough sections");
  ARN a{parts[1], parts[2], parts[3], parts[4], parts[5]};
  // Region and account may be empty, as in the ARN of an S3 bucket, so they are not checked here.
  if (a.Partition.empty()) return Error("arn: invalid partition");
  if (a.Service.empty()) return Error("arn: invalid service");
  if (a.Resource.empty()) return Error("arn: invalid resource");
  return a;
}

// Takes the last path element without parsing the ARN: "arn:aws:iam::123456789012:role/team/r1/"
// gives "r1". Text without a slash comes back whole, and empty text gives ".".
std::string GetNameFromARN(std::string_view arn) {
  if (arn.empty()) return ".";
  while (arn.size() > 1 && arn.back() == '/') arn.remove_suffix(1);
  if (arn == "/") return "/";
  if (auto slash = arn.rfind('/'); slash != std::string_view::npos) arn.remove_prefix(slash + 1);
  return std::string(arn);
}

bool IsARNRole(std::string_view arn) {
  if (!arn.starts_with("arn:")) return false;
  if (std::count(arn.begin(), arn.end(), ':') < 5) return false;
  auto parsed = ParseARN(arn);
  if (!parsed) return false;
  // A role session identifies itself by an STS ARN whose resource starts with assumed-role, so
  // that form counts as well.
  return parsed->Resource.starts_with("role") || parsed->Resource.starts_with("assumed-role");
}

Result<std::string> GetAccountIDFromARN(std::string_view arn) {
  auto parsed = ParseARN(arn);
  if (!parsed) return parsed.error().Wrap(fmt::format("unexpected invalid ARN: {}", Quote(arn)));
  const std::string& id = parsed->AccountID;
  // An empty account or the "aws" of a managed policy is therefore an error. The id stays a
  // string, which keeps leading zeros.
  bool digits = id.size() == 12 &&
                std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (!digits) return Errorf("unexpected invalid account ID: {}", Quote(id));
  return id;
}

}  // namespace tq::utils::cloud::aws
