// External-account sign-in as Google's own auth library (the copy gcloud
// carries) does it against the same fake: the same STS exchange and the
// same impersonation request.
#include <gtest/gtest.h>

#include <filesystem>

#include "lib/gcp/auth.h"
#include "lib/os/process.h"
#include "testing/gcp_fixture.h"
#include "testing/temp_dir.h"

namespace tq::gcp {
namespace {

// Serves both as the place where the library is looked for and as the script's PYTHONPATH, so the
// copy that decides on skipping is the one python3 imports.
const char* kThirdParty = "/usr/lib/google-cloud-sdk/lib/third_party";

// The scope written here must stay equal to the one given to CredentialsFromJSON below, because
// the two impersonation bodies are compared whole. Only the token is printed, so stdout can be
// searched for it.
const char* kScript = R"(import json, sys
from google.auth import identity_pool
import google.auth.transport.requests as tr
info = json.load(open(sys.argv[1]))
creds = identity_pool.Credentials.from_info(info, scopes=["https://www.googleapis.com/auth/a"])
creds.refresh(tr.Request())
print(creds.token)
)";

// Both libraries talk to one fake, one after the other. What the Python run sent is copied and the
// recording cleared before the C++ run starts; otherwise the second run would be mixed with the
// first.
TEST(AuthOracle, ExternalAccountAsGoogleAuthDoesIt) {
  if (!std::filesystem::exists(std::string(kThirdParty) + "/google/auth/identity_pool.py")) {
    GTEST_SKIP() << "no google-auth (gcloud's copy) installed";
  }
  auto f = testing::GcpFake::Start();
  ASSERT_TRUE(f) << f.error().Text();
  auto fake = std::move(*f);
  auto dir = testing::TempDir::Create("gcp-ext-oracle");
  ASSERT_TRUE(dir);
  const std::string audience =
      "//iam.googleapis.com/projects/123/locations/global/workloadIdentityPools/p/providers/ci";
  auto subject = dir->Write("token.json", R"({"token":"subj-1"})");
  ASSERT_TRUE(subject);
  // The fake is told the bare value "subj-1", not the file's JSON text, so both sides have to take
  // the "token" field out of the file.
  fake->AcceptSubjectToken("subj-1", audience);
  nlohmann::json file = {
      {"type", "external_account"},
      {"audience", audience},
      {"subject_token_type", "urn:ietf:params:oauth:token-type:jwt"},
      {"token_url", fake->StsUrl()},
      {"service_account_impersonation_url", fake->Url() + "/v1/projects/-/serviceAccounts/"
                                                          "target@p1.iam.gserviceaccount.com:"
                                                          "generateAccessToken"},
      {"credential_source",
       {{"file", *subject},
        {"format", {{"type", "json"}, {"subject_token_field_name", "token"}}}}}};
  auto path = dir->Write("creds.json", file.dump());
  auto script = dir->Write("run.py", kScript);
  auto ca = fake->CaFile();
  ASSERT_TRUE(path && script && ca);

  os::Command cmd;
  cmd.argv = {"python3", *script, *path};
  cmd.capture_stdout = cmd.capture_stderr = true;
  // REQUESTS_CA_BUNDLE makes the Python side check the fake's certificate against the fake's own
  // CA file.
  cmd.extra_env = {std::string("PYTHONPATH=") + kThirdParty, "REQUESTS_CA_BUNDLE=" + *ca};
  auto run = os::Run(cmd);
  ASSERT_TRUE(run) << run.error().Text();
  ASSERT_TRUE(run->Success()) << run->err;
  EXPECT_NE(run->out.find("ya29.impersonated-target@"), std::string::npos) << run->out;
  auto their_form = fake->LastStsForm();
  auto theirs = fake->Requests();
  fake->ClearRequests();

  auto creds = CredentialsFromJSON(file.dump(), {"https://www.googleapis.com/auth/a"},
                                   {testing::gcp::TrustingClient(*fake), nullptr});
  ASSERT_TRUE(creds) << creds.error().Text();
  auto token = creds->token_source->GetToken(Background());
  ASSERT_TRUE(token) << token.error().Text();
  auto ours = fake->Requests();
  // Before impersonating, Google's Go library asks STS for the
  // cloud-platform scope where its Python library asks for the IAM one;
  // we follow Go. Everything else is the same.
  auto our_form = fake->LastStsForm();
  EXPECT_EQ(our_form["scope"], "https://www.googleapis.com/auth/cloud-platform");
  EXPECT_EQ(their_form["scope"], "https://www.googleapis.com/auth/iam");
  // With the one expected difference checked, dropping it lets the rest of the form be compared as
  // a whole, extra or absent fields included.
  our_form.erase("scope");
  their_form.erase("scope");
  EXPECT_EQ(our_form, their_form);
  // Must stop the test on a mismatch, since the loop indexes `theirs` by the size of `ours`.
  ASSERT_EQ(ours.size(), theirs.size());
  for (size_t i = 0; i < ours.size(); ++i) {
    EXPECT_EQ(ours[i].method, theirs[i].method);
    EXPECT_EQ(ours[i].path, theirs[i].path);
    // "application/json" has 16 characters, so a charset suffix after it does not count as a
    // difference.
    EXPECT_EQ(ours[i].Header("Content-Type").substr(0, 16),
              theirs[i].Header("Content-Type").substr(0, 16));
  }
  // A null "delegates" (theirs) is the absent one (ours).
  auto body = [](const testing::RecordedRequest& r) {
    auto b = nlohmann::json::parse(r.body, nullptr, false);
    if (b.is_object() && b.contains("delegates") && b["delegates"].is_null()) b.erase("delegates");
    return b;
  };
  // The last request is the impersonation. Comparing parsed JSON leaves key order and spacing out
  // of it.
  EXPECT_EQ(body(ours.back()), body(theirs.back())) << theirs.back().body;
}

}  // namespace
}  // namespace tq::gcp
