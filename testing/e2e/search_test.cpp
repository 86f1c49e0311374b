// `tq search cloud-resource` end to end: the real binary against the
// registry and GitHub fakes, answering its questions through a
// pseudo-terminal, fetching the chosen module from a tagged repository.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "lib/os/process.h"
#include "testing/module_fakes.h"
#include "testing/run_tq.h"
#include "testing/status_matchers.h"
#include "testing/temp_dir.h"

namespace tq::testing {
namespace {

namespace fs = std::filesystem;

struct PtyStep {
  std::string wait_for;  // text to see in the output before sending
  std::string send;
};

struct PtyResult {
  int exit_code = -1;
  std::string out;
  bool timed_out = false;
};

// Runs tq on a pseudo-terminal, typing each step's text once its prompt
// has appeared.
PtyResult RunInPty(const std::vector<std::string>& args, const std::vector<std::string>& env,
                   const std::vector<PtyStep>& steps) {
  PtyResult res;
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    for (const auto& e : env) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> argv;
    std::string bin = TqBinaryPath();
    argv.push_back(bin.data());
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(bin.c_str(), argv.data());
    _exit(127);
  }
  size_t step = 0, seen = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    if (step < steps.size() && res.out.find(steps[step].wait_for, seen) != std::string::npos) {
      seen = res.out.find(steps[step].wait_for, seen) + steps[step].wait_for.size();
      std::string s = steps[step].send;
      (void)!write(master, s.data(), s.size());
      ++step;
      continue;
    }
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 100) > 0) {
      char buf[4096];
      ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) break;
      res.out.append(buf, static_cast<size_t>(n));
    }
  }
  if (std::chrono::steady_clock::now() >= deadline) {
    res.timed_out = true;
    kill(pid, SIGKILL);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  close(master);
  res.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return res;
}

// The output without colour codes and with plain line ends.
std::string Plain(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\x1b' && i + 1 < s.size() && s[i + 1] == '[') {
      i += 2;
      while (i < s.size() && !std::isalpha(static_cast<unsigned char>(s[i]))) ++i;
      continue;
    }
    if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') continue;
    out += s[i];
  }
  return out;
}

void Git(const fs::path& dir, std::vector<std::string> args) {
  os::Command c;
  c.argv = {"git",
            "-c",
            "user.name=t",
            "-c",
            "user.email=t@example.com",
            "-c",
            "init.defaultBranch=main"};
  c.argv.insert(c.argv.end(), args.begin(), args.end());
  c.dir = dir.string();
  c.capture_stdout = c.capture_stderr = true;
  auto r = os::Run(c);
  ASSERT_TRUE(r.ok() && r->Success());
}

const char* kGolden = R"(---
apiVersion: terraform.corvane.io/v1alpha1
kind: Configuration
metadata:
  annotations:
    terraform.corvane.io/source: REPO?ref=v1.1.0
    terraform.corvane.io/version: 0.0.1
  creationTimestamp: null
  name: NAME
spec:
  module: REPO?ref=v1.1.0
  providerRef:
    name: aws
  variables:
    cidr: 10.0.0.0/16
  writeConnectionSecretToRef:
    name: NAME
status: {}
)";

class SearchE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!os::LookPath("git").ok()) GTEST_SKIP() << "git is not installed";
    auto dir = TempDir::Create("search-e2e");
    ASSERT_TRUE(dir.ok());
    tmp_.emplace(std::move(*dir));
    root_ = tmp_->Path();
    // A module repository with two tags; v1.1.0 asks for a cidr.
    fs::create_directories(root_ / "work");
    Git(root_ / "work", {"init", "-q"});
    std::ofstream(root_ / "work/main.tf") << "output \"id\" {\n  value = 1\n}\n";
    Git(root_ / "work", {"add", "-A"});
    Git(root_ / "work", {"commit", "-qm", "one"});
    Git(root_ / "work", {"tag", "v1.0.0"});
    std::ofstream(root_ / "work/variables.tf")
        << "variable \"cidr\" {\n  type        = string\n  description = \"The range\"\n}\n"
           "variable \"tags\" {\n  default = {}\n}\n";
    Git(root_ / "work", {"add", "-A"});
    Git(root_ / "work", {"commit", "-qm", "two"});
    Git(root_ / "work", {"tag", "v1.1.0"});
    fs::create_directories(root_ / "git/acme");
    Git(root_, {"clone", "-q", "--bare", "work", "git/acme/terraform-aws-vpc.git"});
    repo_ = "https://github.com/acme/terraform-aws-vpc";

    std::vector<RegistryModule> mods;
    for (const char* name : {"vpc", "vpc-peering", "subnets"}) {
      RegistryModule m;
      m.ns = "acme";
      m.name = name;
      m.provider = "aws";
      m.description = std::string("Networking of a vpc: ") + name;
      m.source = "git::https://example.com/acme/" + std::string(name);
      m.versions = {"1.1.0", "1.0.0"};
      m.download = repo_ + "?ref=v1.1.0";
      mods.push_back(m);
    }
    auto certs = TestCertificates::Generate();
    ASSERT_TRUE(certs.ok());
    auto reg = RegistryFake::Start(mods, 2, *certs);
    ASSERT_TRUE(reg.ok());
    registry_ = std::move(*reg);
    GitHubRepo r{.id = 7,
                 .owner = "acme",
                 .name = "terraform-aws-vpc",
                 .description = "vpc on GitHub",
                 .tags = {"v0.1.0"}};
    auto gh = GitHubFake::Start({r}, {"acme"}, 100, *certs);
    ASSERT_TRUE(gh.ok());
    github_ = std::move(*gh);
    // github.com's git service: the tagged repository over smart HTTP.
    ServeGitRepositories(github_->Server(), (root_ / "git").string());

    // One CA for both fakes.
    bundle_ = *registry_->Server().CaFile();
    config_ = (root_ / "config").string();
    std::ofstream(config_) << "plugins:\n  loamstack:\n    sources:\n    - " << registry_->Source()
                           << "\n    - github.com/acme\n";
  }

  std::vector<std::string> Env() const {
    return {"SSL_CERT_FILE=" + bundle_, "GITHUB_API_URL=" + github_->Url(),
            "TESSARY_CONFIG=" + config_, "HOME=" + root_.string(), "TMPDIR=" + root_.string(),
            "GITHUB_TOKEN=",
            // git reaches github.com's fake through a rewritten address.
            "GIT_CONFIG_COUNT=1", "GIT_CONFIG_KEY_0=url." + github_->Url() + "/git/.insteadOf",
            "GIT_CONFIG_VALUE_0=https://github.com/", "GIT_SSL_CAINFO=" + bundle_};
  }
  std::string Golden(const std::string& name) const {
    std::string g = kGolden;
    for (size_t k; (k = g.find("REPO")) != std::string::npos;) g.replace(k, 4, repo_);
    for (size_t k; (k = g.find("NAME")) != std::string::npos;) g.replace(k, 4, name);
    return g;
  }
  bool TempDirsGone() const {
    for (const auto& e : fs::directory_iterator(root_))
      if (e.path().filename().string().starts_with("lmctl-")) return false;
    return true;
  }

  std::optional<TempDir> tmp_;
  fs::path root_;
  std::string repo_, bundle_, config_;
  std::unique_ptr<RegistryFake> registry_;
  std::unique_ptr<GitHubFake> github_;
};

TEST_F(SearchE2E, PickFilterVersionAndInputsInATerminal) {
  auto res = RunInPty({"search", "cloud-resource"}, Env(),
                      {{"What resource are you looking to provision?", "vpc\n"},
                       {"What cloud provider should we scope the search to?", "aws\n"},
                       {"Row number, text to filter", "peer\n"},
                       {"Row number, text to filter", "\n"},
                       {"What should the name of the configuration resource be?", "\n"},
                       {"Which version of the module do you want to use?", ""},
                       {"Choose a number", "\n"},
                       {"What should the value be for \"cidr\"?", "10.0.0.0/16\n"},
                       {"What name should the cloud resource secrets be called?", "\n"}});
  ASSERT_FALSE(res.timed_out) << res.out;
  EXPECT_EQ(res.exit_code, 0) << res.out;
  std::string out = Plain(res.out);
  // The rows of both sources, the filter, then the chosen one.
  EXPECT_NE(out.find(">[TF] acme/vpc\n"), std::string::npos) << out;
  EXPECT_NE(out.find(" [GH] acme/terraform-aws-vpc\n"), std::string::npos) << out;
  EXPECT_NE(out.find(">[TF] acme/vpc-peering\n"), std::string::npos) << out;
  EXPECT_NE(out.find("  1) 1.0.0\n> 2) 1.1.0\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Using terraform module: " + repo_ + "?ref=v1.1.0"), std::string::npos);
  EXPECT_NE(out.find("Source: " + registry_->Source()), std::string::npos);
  size_t doc = out.find("---\n");
  ASSERT_NE(doc, std::string::npos) << out;
  EXPECT_EQ(out.substr(doc), Golden("vpc-peering"));
  EXPECT_TRUE(TempDirsGone());

  // The registry was searched page by page with the terms and provider.
  std::vector<std::string> offsets;
  for (const auto& r : registry_->Server().Requests()) {
    if (r.path == "/v1/modules/search") {
      EXPECT_EQ(r.Param("q"), "vpc");
      EXPECT_EQ(r.Param("provider"), "aws");
      offsets.push_back(r.Param("offset"));
    }
  }
  EXPECT_EQ(offsets, (std::vector<std::string>{"0", "2"}));
}

TEST_F(SearchE2E, InterruptAtThePickListEndsQuietly) {
  std::string file = (root_ / "out.yaml").string();
  std::ofstream(file) << "kept\n";
  auto res = RunInPty({"search", "cr", "vpc", "-p", "aws", "-o", file}, Env(),
                      {{"Row number, text to filter", "\x03"}});
  ASSERT_FALSE(res.timed_out) << res.out;
  EXPECT_EQ(res.exit_code, 0) << res.out;
  EXPECT_EQ(res.out.find("---"), std::string::npos);
  EXPECT_EQ(res.out.find("Error"), std::string::npos);
  std::ifstream in(file);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "kept\n");
}

TEST_F(SearchE2E, OutputFileWithFlags) {
  std::string file = (root_ / "vpc.yaml").string();
  RunOptions o;
  o.args = {"search", "cloud-resource",    "peering", "-p",  "aws",
            "-s",     registry_->Source(), "--name",  "net", "-o",
            file};
  for (const auto& e : Env()) {
    size_t eq = e.find('=');
    o.env.emplace_back(e.substr(0, eq), e.substr(eq + 1));
  }
  o.config = config_;
  o.home = root_.string();
  // First row, default version, the cidr, the default secret name.
  o.stdin_text = "\n\n10.0.0.0/16\n\n";
  TQ_ASSERT_OK_AND_ASSIGN(auto res, RunTq(o));
  EXPECT_EQ(res.exit_code, 0) << res.out << res.err;
  std::ifstream in(file);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), Golden("net"));
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_NE(res.out.find("Configuration written to: " + file), std::string::npos);
  EXPECT_EQ(res.out.find("apiVersion"), std::string::npos);
  EXPECT_TRUE(TempDirsGone());
}

TEST_F(SearchE2E, Errors) {
  RunOptions o;
  o.args = {"search", "cloud-resource", "x", "-p", "aws", "-s", "github.com/other"};
  for (const auto& e : Env()) {
    size_t eq = e.find('=');
    o.env.emplace_back(e.substr(0, eq), e.substr(eq + 1));
  }
  o.config = config_;
  o.home = root_.string();
  TQ_ASSERT_OK_AND_ASSIGN(auto res, RunTq(o));
  EXPECT_EQ(res.exit_code, 1);
  EXPECT_EQ(res.err, "Error: source \"github.com/other\" not found in configuration\n");

  o.args = {"search", "cloud-resource", "nothing-matches-this", "-p", "aws"};
  TQ_ASSERT_OK_AND_ASSIGN(res, RunTq(o));
  EXPECT_EQ(res.exit_code, 0) << res.err;
  EXPECT_NE(res.out.find("No modules found\n"), std::string::npos) << res.out;

  // The GitHub source's owner is unknown there: its failure is told, the
  // registry's modules are still offered.
  std::ofstream(config_) << "plugins:\n  loamstack:\n    sources:\n    - " << registry_->Source()
                         << "\n    - github.com/nobody\n";
  o.args = {"search", "cloud-resource", "subnets", "-p", "aws"};
  o.stdin_text = "\x03\n";
  TQ_ASSERT_OK_AND_ASSIGN(res, RunTq(o));
  EXPECT_EQ(res.exit_code, 0) << res.err;
  EXPECT_NE(res.err.find("github.com/nobody failed: \"nobody\" not found"), std::string::npos)
      << res.err;
  EXPECT_NE(res.out.find(">[TF] acme/subnets"), std::string::npos) << res.out;
}

}  // namespace
}  // namespace tq::testing
