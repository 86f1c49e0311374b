// The installer's questions at a terminal (tq-fakeclouds on a
// pseudo-terminal): the order of the first questions, a "no" that ends the
// program quietly, and a second run that offers the stored answers.
#include <gtest/gtest.h>

#include <fstream>

#include "lib/json/value.h"
#include "testing/pty.h"
#include "testing/status_matchers.h"
#include "testing/temp_dir.h"

namespace tq::testing {
namespace {

class InstallPty : public ::testing::Test {
 protected:
  void SetUp() override {
    TQ_ASSERT_OK_AND_ASSIGN(auto d, TempDir::Create("tq-install-pty"));
    dir_.emplace(std::move(d));
    json::Value script = {{"addresses", {{"203.0.113.10", "eipalloc-1"}}}};
    TQ_ASSERT_OK_AND_ASSIGN(fakes_, dir_->Write("fakeclouds.json", script.dump()));
  }

  std::unique_ptr<PtyProcess> Start(std::vector<std::string> args) {
    PtyOptions o;
    o.argv = {TQ_BINARY_DIR "/tq-fakeclouds", "install",   "--values",
              dir_->Path() + "/v.yaml",       "--secrets", dir_->Path() + "/s.yaml"};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.env = {{"HOME", dir_->Path()},
             {"TESSARY_CONFIG", dir_->Path() + "/config"},
             {"TERM", "xterm"},
             {"TQ_FAKECLOUDS", fakes_}};
    o.cols = 200;
    auto p = PtyProcess::Start(std::move(o));
    EXPECT_TRUE(p.ok()) << (p.ok() ? "" : p.error().Text());
    return p.ok() ? std::move(*p) : nullptr;
  }

  // Waits for the question, then answers it.
  void Answer(PtyProcess& p, std::string_view question, std::string_view keys) {
    ASSERT_TRUE(p.WaitForText(question)) << question << "\n" << p.Output();
    ASSERT_TRUE(p.Send(keys).ok());
  }

  std::optional<TempDir> dir_;
  std::string fakes_;
};

TEST_F(InstallPty, NoEndsTheProgramQuietly) {
  auto p = Start({});
  ASSERT_NE(p, nullptr);
  Answer(*p, "Use simplified defaults?", "y\r");
  Answer(*p, "Do you have all of these before we continue?", "n\r");
  EXPECT_EQ(p->Wait(), 0);
  EXPECT_EQ(p->Output().find("Error"), std::string::npos);
  EXPECT_EQ(p->Output().find("Tessary install will proceed in two stages"), std::string::npos);
}

TEST_F(InstallPty, ASecondRunOffersTheStoredAnswers) {
  {
    auto p = Start({"--init-only", "--no-dns-check"});
    ASSERT_NE(p, nullptr);
    Answer(*p, "Use simplified defaults?", "y\r");
    Answer(*p, "Do you have all of these before we continue?", "y\r");
    Answer(*p, "Continue?", "y\r");
    Answer(*p, "Which cloud vendor should Tessary management plane reside?", "\r");
    Answer(*p, "What cloud Kubernetes cluster name should we use?",
           "\x7f\x7f\x7f\x7f\x7f\x7f\x7fmgmt1\r");
    ASSERT_TRUE(p->WaitForText("Tessary has all the information it needs to proceed"));
    ASSERT_TRUE(p->Send("y\r").ok());
    ASSERT_TRUE(p->WaitForText("Initialisation complete")) << p->Output();
    EXPECT_EQ(p->Wait(), 0) << p->Output();
  }
  std::ifstream values(dir_->Path() + "/v.yaml");
  std::string text((std::istreambuf_iterator<char>(values)), std::istreambuf_iterator<char>());
  ASSERT_NE(text.find("clusterName: mgmt1"), std::string::npos) << text;

  auto again = Start({"--init-only", "--no-dns-check"});
  ASSERT_NE(again, nullptr);
  Answer(*again, "Previous installation file(s) found", "");
  Answer(*again, "Do you want to continue?", "y\r");
  // The simplified-install question is not asked again.
  Answer(*again, "Do you have all of these before we continue?", "y\r");
  Answer(*again, "Continue?", "y\r");
  Answer(*again, "Which cloud vendor should Tessary management plane reside?", "\r");
  ASSERT_TRUE(again->WaitForText("mgmt1")) << again->Output();
  EXPECT_EQ(again->Output().find("Use simplified defaults?"), std::string::npos);
  again->Signal(9);
  again->Wait();
}

}  // namespace
}  // namespace tq::testing
