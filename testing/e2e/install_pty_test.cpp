// The installer's questions at a terminal (tq-fakeclouds on a
// pseudo-terminal): the order of the first questions, a "no" that ends the
// program quietly, and a second run that offers the stored answers.
#include <gtest/gtest.h>

#include <fstream>

#include "lib/json/value.h"
#include "testing/fake_server.h"
#include "testing/pty.h"
#include "testing/status_matchers.h"
#include "testing/temp_dir.h"

namespace tq::testing {
namespace {

// Each test runs the install command of tq-fakeclouds on a pseudo-terminal, inside a temporary
// directory that holds the fake cloud's script, the configuration and the two values files. Start
// launches a run and Answer leads it on, waiting for a question before typing the keys. The
// directory outlives the process, so a second Start in the same test finds what the first run
// wrote. The script and the extra environment take effect at launch, so a test that changes them
// does so before it calls Start.
class InstallPty : public ::testing::Test {
 protected:
  void SetUp() override {
    TQ_ASSERT_OK_AND_ASSIGN(auto d, TempDir::Create("tq-install-pty"));
    dir_.emplace(std::move(d));
    // The default script knows a single address and no DNS names. Runs that use it therefore pass
    // --no-dns-check or end before DNS matters.
    json::Value script = {{"addresses", {{"203.0.113.10", "eipalloc-1"}}}};
    TQ_ASSERT_OK_AND_ASSIGN(fakes_, dir_->Write("fakeclouds.json", script.dump()));
  }

  // Gives null after recording a failure, because gtest's fatal assertions cannot be used in a
  // function that returns a value. Callers check for null before they use the process.
  std::unique_ptr<PtyProcess> Start(std::vector<std::string> args) {
    PtyOptions o;
    o.argv = {TQ_BINARY_DIR "/tq-fakeclouds", "install",   "--values",
              dir_->Path() + "/v.yaml",       "--secrets", dir_->Path() + "/s.yaml"};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    // HOME and the configuration path point into the temporary directory, so a run neither reads
    // nor changes the files of the person running the tests.
    o.env = {{"HOME", dir_->Path()},
             {"TESSARY_CONFIG", dir_->Path() + "/config"},
             {"TERM", "xterm"},
             {"TQ_FAKECLOUDS", fakes_}};
    o.env.insert(o.env.end(), extra_env_.begin(), extra_env_.end());
    // The tests look for whole sentences. A wide terminal leaves them room on one line, where a
    // wrapped one might no longer match.
    o.cols = 200;
    auto p = PtyProcess::Start(std::move(o));
    EXPECT_TRUE(p.ok()) << (p.ok() ? "" : p.error().Text());
    return p.ok() ? std::move(*p) : nullptr;
  }

  // Waits for the question, then answers it.
  void Answer(PtyProcess& p, std::string_view question, std::string_view keys) {
    // Waiting first keeps the keys from reaching an earlier question. With empty keys the call
    // only checks that the text appears. A fatal failure here leaves this helper alone, and the
    // test goes on to its next line.
    ASSERT_TRUE(p.WaitForText(question)) << question << "\n" << p.Output();
    ASSERT_TRUE(p.Send(keys).ok());
  }

  std::optional<TempDir> dir_;
  std::string fakes_;
  std::vector<std::pair<std::string, std::string>> extra_env_;
};

TEST_F(InstallPty, NoEndsTheProgramQuietly) {
  auto p = Start({});
  ASSERT_NE(p, nullptr);
  Answer(*p, "Use simplified defaults?", "y\r");
  Answer(*p, "Do you have all of these before we continue?", "n\r");
  // Declining counts as a normal end, so the exit code is 0 and not an error code.
  EXPECT_EQ(p->Wait(), 0);
  EXPECT_EQ(p->Output().find("Error"), std::string::npos);
  // This text belongs to the part after the checklist. Its absence shows that the "no" stopped the
  // program there.
  EXPECT_EQ(p->Output().find("Tessary install will proceed in two stages"), std::string::npos);
}

TEST_F(InstallPty, ASecondRunOffersTheStoredAnswers) {
  {
    // The block destroys the first process before the second one starts on the same two files.
    auto p = Start({"--init-only", "--no-dns-check"});
    ASSERT_NE(p, nullptr);
    Answer(*p, "Use simplified defaults?", "y\r");
    Answer(*p, "Do you have all of these before we continue?", "y\r");
    Answer(*p, "Continue?", "y\r");
    // A bare Enter accepts whatever the question has preselected.
    Answer(*p, "Which cloud vendor should Tessary management plane reside?", "\r");
    // The seven DEL characters act as backspaces and clear up to seven characters already in the
    // field. A longer prefilled name would leave its beginning in front of mgmt1, and the check of
    // v.yaml below would fail.
    Answer(*p, "What cloud Kubernetes cluster name should we use?",
           "\x7f\x7f\x7f\x7f\x7f\x7f\x7fmgmt1\r");
    ASSERT_TRUE(p->WaitForText("Tessary has all the information it needs to proceed"));
    ASSERT_TRUE(p->Send("y\r").ok());
    ASSERT_TRUE(p->WaitForText("Initialisation complete")) << p->Output();
    EXPECT_EQ(p->Wait(), 0) << p->Output();
  }
  std::ifstream values(dir_->Path() + "/v.yaml");
  std::string text((std::istreambuf_iterator<char>(values)), std::istreambuf_iterator<char>());
  // Fatal, because the second run can only offer the name if the first one stored it.
  ASSERT_NE(text.find("clusterName: mgmt1"), std::string::npos) << text;

  auto again = Start({"--init-only", "--no-dns-check"});
  ASSERT_NE(again, nullptr);
  Answer(*again, "Previous installation file(s) found", "");
  Answer(*again, "Do you want to continue?", "y\r");
  // The simplified-install question is not asked again.
  Answer(*again, "Do you have all of these before we continue?", "y\r");
  Answer(*again, "Continue?", "y\r");
  Answer(*again, "Which cloud vendor should Tessary management plane reside?", "\r");
  // This run never types mgmt1, so the name can only come from the stored answers.
  ASSERT_TRUE(again->WaitForText("mgmt1")) << again->Output();
  EXPECT_EQ(again->Output().find("Use simplified defaults?"), std::string::npos);
  // The cluster question is still open and would wait for ever. Signal 9 ends the process, and its
  // status is of no interest.
  again->Signal(9);
  again->Wait();
}

TEST_F(InstallPty, OwnDomainQuestionsAndTheDNSConfirmation) {
  json::Value script = {
      {"addresses", {{"203.0.113.10", "eipalloc-1"}}},
      {"dns", {{"api.example.org", {"203.0.113.10"}}, {"example.org", {"203.0.113.10"}}}}};
  // Replaces the script from SetUp before the launch. Both names now resolve to the address that
  // the fake cloud hands out, which lets the DNS check succeed.
  TQ_ASSERT_OK_AND_ASSIGN(fakes_, dir_->Write("fakeclouds.json", script.dump()));
  auto p = Start({"--init-only"});
  ASSERT_NE(p, nullptr);
  Answer(*p, "Use simplified defaults?", "n\r");
  Answer(*p, "Access to setup an OIDC application", "");
  Answer(*p, "Do you have all of these before we continue?", "y\r");
  Answer(*p, "Continue?", "y\r");
  Answer(*p, "Which cloud vendor should Tessary management plane reside?", "\r");
  Answer(*p, "What cloud Kubernetes cluster name should we use?", "\r");
  // The "no" leads to the questions about a domain of one's own.
  Answer(*p, "Are DNS names within", "n\r");
  Answer(*p, "Please confirm that you have access to create DNS domain records", "");
  Answer(*p, "Do you want to continue?", "y\r");
  Answer(*p, "What domain should Tessary use for UI and API", "example.org\r");
  // Enter accepts the offered hostname. The check for api.example.org in v.yaml shows that the
  // offer was built from the domain typed just before.
  Answer(*p, "What hostname should we use for the Tessary API?", "\r");
  Answer(*p, "What hostname should we use for the Tessary UI?", "\r");
  Answer(*p, "Pre-configure Tessary with Single-Sign-On now?", "\r");
  Answer(*p, "Tessary has all the information it needs to proceed", "");
  Answer(*p, "Once DNS is verified, your values files will be ready to use.", "y\r");
  Answer(*p, "Have these entries been added to DNS?", "y\r");
  ASSERT_TRUE(p->WaitForText("Initialisation complete")) << p->Output();
  EXPECT_EQ(p->Wait(), 0) << p->Output();
  const std::string& o = p->Output();
  EXPECT_NE(o.find("Successfully resolved all the DNS names"), std::string::npos);
  std::ifstream values(dir_->Path() + "/v.yaml");
  std::string text((std::istreambuf_iterator<char>(values)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("url: https://api.example.org"), std::string::npos) << text;
  EXPECT_NE(text.find("domain: example.org"), std::string::npos) << text;
}

TEST_F(InstallPty, TheIdentityProviderIsAskedAgainUntilItChecks) {
  TQ_ASSERT_OK_AND_ASSIGN(auto idp, FakeServer::Start(TlsOptions()));
  TQ_ASSERT_OK_AND_ASSIGN(std::string ca, idp->CaFile());
  // The program has to accept the fake provider's certificate, so it gets that server's CA file.
  // NO_PROXY keeps its loopback requests away from any proxy set in the environment.
  extra_env_ = {{"SSL_CERT_FILE", ca}, {"NO_PROXY", "127.0.0.1"}};
  const std::string url = idp->Url();
  auto discovery = [](std::string issuer) {
    // The handler runs long after discovery has returned, so it holds its own copy of the issuer.
    return [issuer](const RecordedRequest&) {
      // In front of :: the compiler looks for types and namespaces only, so this Answer is the
      // fake server's type and not the fixture's method of the same name.
      return Answer::Json(200, json::Value{{"issuer", issuer}}.dump());
    };
  };
  // Both documents name an issuer other than the address they are served under, so neither url nor
  // url/next can pass in the first round.
  idp->Handle("GET", "/.well-known/openid-configuration", discovery(url + "/next"));
  idp->Handle("GET", "/next/.well-known/openid-configuration",
              discovery("https://elsewhere.example"));
  // An unmistakable text, so that finding it in the output can only mean that the secret was
  // shown.
  const std::string secret = "PLANTED-idp-secret-3k";
  auto p = Start({"--init-only", "--no-dns-check", "--domain", "example.org"});
  ASSERT_NE(p, nullptr);
  Answer(*p, "Use simplified defaults?", "n\r");
  Answer(*p, "Do you have all of these before we continue?", "y\r");
  Answer(*p, "Continue?", "y\r");
  Answer(*p, "Which cloud vendor should Tessary management plane reside?", "\r");
  Answer(*p, "What cloud Kubernetes cluster name should we use?", "\r");
  Answer(*p, "Are DNS names within", "n\r");
  Answer(*p, "Do you want to continue?", "y\r");
  // Enter keeps example.org, which came in through --domain.
  Answer(*p, "What domain should Tessary use for UI and API", "\r");
  Answer(*p, "What hostname should we use for the Tessary API?", "\r");
  Answer(*p, "What hostname should we use for the Tessary UI?", "\r");
  Answer(*p, "Pre-configure Tessary with Single-Sign-On now?", "y\r");
  Answer(*p, "What is the OpenID Issuer URL?", url + "\r");
  Answer(*p, "What is the Client ID?", "tq\r");
  Answer(*p, "What is the Client Secret?", secret + "\r");
  Answer(*p, "Configuration confirmed?", "y\r");
  // The issuer's own document names another: said, and asked again.
  ASSERT_TRUE(p->WaitForText("oidc: issuer did not match the issuer returned by provider"))
      << p->Output();
  // Changed before the answer that starts the second round, so that round reads a document whose
  // issuer is url itself.
  idp->Handle("GET", "/.well-known/openid-configuration", discovery(url));
  // The second round: each question waited for in what came after the
  // last answer, the earlier round being on the screen too.
  size_t mark = p->Output().find("oidc: issuer did not match");
  auto next = [&](std::string_view question, const std::string& keys) {
    ASSERT_TRUE(p->WaitFor([&](const VtScreen&) {
      return p->Output().find(question, mark) != std::string::npos;
    })) << question
        << "\n"
        << p->Output().substr(mark);
    // Moved before the keys are sent. Moved afterwards, it could jump past a question that the
    // program printed at once, and the next wait would miss it.
    mark = p->Output().size();
    ASSERT_TRUE(p->Send(keys).ok());
  };
  next("Do you wish to update and try again?", "y\r");
  // The question offers the issuer found last.
  next("What is the OpenID Issuer URL?", url + "\r");
  next("What is the Client ID?", "\r");
  next("What is the Client Secret?", secret + "\r");
  next("Configuration confirmed?", "y\r");
  ASSERT_TRUE(p->WaitForText("Issuer URL " + url + " validated with provider")) << p->Output();
  Answer(*p, "Tessary has all the information it needs to proceed", "");
  ASSERT_TRUE(p->Send("y\r").ok());
  ASSERT_TRUE(p->WaitForText("Initialisation complete")) << p->Output();
  EXPECT_EQ(p->Wait(), 0) << p->Output();
  // The secret was typed twice by now and must not have been echoed either time. It belongs in
  // s.yaml alone, which is checked below.
  EXPECT_EQ(p->Output().find(secret), std::string::npos);
  std::ifstream values(dir_->Path() + "/v.yaml");
  std::string text((std::istreambuf_iterator<char>(values)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("serverUrl: " + url), std::string::npos) << text;
  std::ifstream secrets(dir_->Path() + "/s.yaml");
  std::string held((std::istreambuf_iterator<char>(secrets)), std::istreambuf_iterator<char>());
  EXPECT_NE(held.find(secret), std::string::npos);
}

TEST_F(InstallPty, RemovalAsksForTheInstanceIdentifier) {
  const std::string calls = dir_->Path() + "/calls.txt";
  auto script = [&](bool network) {
    json::Value s = {{"addresses", {{"203.0.113.10", "eipalloc-1"}}},
                     {"network_exists", network},
                     {"calls_file", calls}};
    auto f = dir_->Write("fakeclouds.json", s.dump());
    ASSERT_TRUE(f.ok());
  };
  // Compares whole lines, so an operation whose name merely contains op does not count. A file
  // that does not exist yet reads as no calls.
  auto called = [&](std::string_view op) {
    std::ifstream in(calls);
    for (std::string line; std::getline(in, line);) {
      if (line == op) return true;
    }
    return false;
  };
  script(true);
  {
    // Installs without questions to leave values files that name the cluster and the instance. The
    // removals below work from these files.
    auto p = Start({"--init-only", "--no-dns-check", "--non-interactive", "--cloud", "aws",
                    "--cluster-name", "mgmt1", "--instance-identifier", "inst-rm-1"});
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(p->WaitForText("Initialisation complete")) << p->Output();
    EXPECT_EQ(p->Wait(), 0) << p->Output();
  }
  // One flag decides all the expectations of a case. For inst-rm-x, wrong in its last character
  // only, they are exit code 1 and neither delete call; for inst-rm-1 they are exit code 0 and
  // both calls.
  struct Case {
    std::string typed;
    std::string ending;
    bool deletes;
  } cases[] = {
      {"inst-rm-x", "invalid instance identifier - not deleting", false},
      {"inst-rm-1", "Tessary has been uninstalled", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    auto p = Start({"--remove"});
    ASSERT_NE(p, nullptr);
    Answer(*p, "!!! Tessary Uninstall !!!", "");
    ASSERT_TRUE(p->WaitForText("Management Cluster: mgmt1")) << p->Output();
    Answer(*p, "Continue?", "y\r");
    Answer(*p, "To confirm you have understood, type the correct Tessary instance identifier",
           c.typed + "\r");
    ASSERT_TRUE(p->WaitForText(c.ending)) << p->Output();
    EXPECT_EQ(p->Wait(), c.deletes ? 0 : 1) << p->Output();
    EXPECT_EQ(called("network.Delete"), c.deletes);
    EXPECT_EQ(called("infra.RemoveCloudAccess"), c.deletes);
  }
  // No network: nothing is deleted, not even a cluster of that name.
  script(false);
  // Without a terminal dialogue the identifier is confirmed by a flag. It is the right one, so
  // only the missing network can hold the deletion back.
  auto gone =
      Start({"--remove", "--non-interactive", "--confirm-instance-id-for-remove", "inst-rm-1"});
  ASSERT_NE(gone, nullptr);
  ASSERT_TRUE(gone->WaitForText("Nothing to delete - no infrastructure found")) << gone->Output();
  EXPECT_EQ(gone->Wait(), 0) << gone->Output();
  EXPECT_FALSE(called("cluster.Delete"));
  // The second case above did make this call, so the check relies on the calls file telling of the
  // latest run alone.
  EXPECT_FALSE(called("infra.RemoveCloudAccess"));
}

}  // namespace
}  // namespace tq::testing
