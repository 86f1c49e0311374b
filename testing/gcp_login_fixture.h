// A command test that reaches GCP through the program's own login, as an
// operator's machine does: a key file of an operator account as
// application-default credentials, the fake's CA as SSL_CERT_FILE and every
// API behind its endpoint override variable, all pointing at the process's
// one GcpFake (ProcessGcpFake). Tests keep apart by project.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "testing/gcp_fixture.h"
#include "testing/gcp_wire.h"
#include "testing/scoped_env.h"
#include "testing/status_matchers.h"
#include "testing/temp_dir.h"

namespace tq::testing::gcp {

class GcpLoginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_ = &ProcessGcpFake();
    fake_->ClearRequests();
    TQ_ASSERT_OK_AND_ASSIGN(auto d, TempDir::Create("tq-gcp-login"));
    dir_.emplace(std::move(d));
    TQ_ASSERT_OK_AND_ASSIGN(
        std::string key,
        dir_->Write("operator.json", fake_->NewServiceAccountKeyFile(
                                         "operator@proj-0.iam.gserviceaccount.com", "proj-0")));
    TQ_ASSERT_OK_AND_ASSIGN(std::string ca, fake_->CaFile());
    SetEnv("GOOGLE_APPLICATION_CREDENTIALS", key);
    SetEnv("SSL_CERT_FILE", ca);
    SetEnv("CLOUDSDK_CONFIG", dir_->Path() + "/gcloud");
    for (const char* api : {"CLOUDRESOURCEMANAGER", "IAM", "IAMCREDENTIALS"}) {
      SetEnv(std::string("CLOUDSDK_API_ENDPOINT_OVERRIDES_") + api, fake_->Url() + "/");
    }
  }

  void SetEnv(const std::string& name, const std::string& value) {
    env_.push_back(std::make_unique<ScopedEnv>(name, value));
  }
  // A project with an empty policy.
  void AddProject(const std::string& project) {
    fake_->AddProject(project);
    fake_->SetPolicy("projects/" + project, {{"bindings", nlohmann::json::array()}});
  }
  // Every request since the test began (or the last ClearRequests) fits
  // what gcloud's generated clients say of the API.
  void ExpectWireMatches() {
    for (const std::string& p : CheckWire(fake_->Requests()).problems) ADD_FAILURE() << p;
  }
  // Requests that change something: not the token grant, not a read
  // (policy reads and permission tests are POSTs).
  int Writes() const {
    int n = 0;
    for (const auto& r : fake_->Requests()) {
      if (r.method != "GET" && r.path != "/token" &&
          r.path.find(":getIamPolicy") == std::string::npos &&
          r.path.find(":testIamPermissions") == std::string::npos) {
        ++n;
      }
    }
    return n;
  }

  GcpFake* fake_ = nullptr;
  std::optional<TempDir> dir_;
  std::vector<std::unique_ptr<ScopedEnv>> env_;
};

}  // namespace tq::testing::gcp
