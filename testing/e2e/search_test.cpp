// `tq search cloud-resource` end to end: the real binary against the
// registry and GitHub fakes, answering its questions with the keys a user
// would press on a pseudo-terminal, fetching the chosen module from a tagged repository.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "lib/getter/getter_test.h"
#include "lib/os/process.h"
#include "testing/module_fakes.h"
#include "testing/pty.h"
#include "testing/pty_screen.h"
#include "testing/run_tq.h"
#include "testing/status_matchers.h"
#include "testing/temp_dir.h"

namespace tq::testing {
namespace {

namespace fs = std::filesystem;

// Drives the tq binary through its interactive module search and compares the resulting document
// with one expected text. The fixture builds a tagged git repository, starts a registry fake and a
// GitHub fake on shared certificates, and writes a configuration naming both as sources. Tests
// start the binary on a pseudo-terminal, wait for a question before typing its keys, then check
// the exit status, the document and any leftover directories. Both fakes must be running before a
// process starts, because its environment is built from their addresses. REPO and NAME below are
// placeholders filled in by Golden.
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

// gtest makes a new instance for each test, so a test may rewrite config_ or set wrapper_ without
// touching the others. Members go in reverse order, so both fakes stop before tmp_ is destroyed.
class SearchE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    // Git builds the repository below and also fetches the module for tq. GTEST_SKIP returns from
    // SetUp, and gtest then leaves the test body out.
    if (!os::LookPath("git").ok()) GTEST_SKIP() << "git is not installed";
    auto dir = TempDir::Create("search-e2e");
    ASSERT_TRUE(dir.ok());
    tmp_.emplace(std::move(*dir));
    root_ = tmp_->Path();
    // A module repository with two tags; v1.1.0 asks for a cidr.
    fs::create_directories(root_ / "work");
    getter::gettertest::RunGit(root_ / "work", {"init", "-q"});
    // The tree tagged v1.0.0 declares no variables, so a question about cidr shows that v1.1.0 was
    // the tree fetched.
    std::ofstream(root_ / "work/main.tf") << "output \"id\" {\n  value = 1\n}\n";
    getter::gettertest::RunGit(root_ / "work", {"add", "-A"});
    getter::gettertest::RunGit(root_ / "work", {"commit", "-qm", "one"});
    getter::gettertest::RunGit(root_ / "work", {"tag", "v1.0.0"});
    // cidr has no default and has to be asked for. tags has one, so no test answers a question
    // about it and the expected document leaves it out.
    std::ofstream(root_ / "work/variables.tf")
        << "variable \"cidr\" {\n  type        = string\n  description = \"The range\"\n}\n"
           "variable \"tags\" {\n  default = {}\n}\n";
    getter::gettertest::RunGit(root_ / "work", {"add", "-A"});
    getter::gettertest::RunGit(root_ / "work", {"commit", "-qm", "two"});
    getter::gettertest::RunGit(root_ / "work", {"tag", "v1.1.0"});
    fs::create_directories(root_ / "git/acme");
    // The clone runs in root_, so both paths are relative to it. Below git/, the directory acme/
    // and the repository name mirror the path of repo_.
    getter::gettertest::RunGit(root_,
                               {"clone", "-q", "--bare", "work", "git/acme/terraform-aws-vpc.git"});
    repo_ = "https://github.com/acme/terraform-aws-vpc";

    std::vector<RegistryModule> mods;
    // Three modules against the 2 given to the registry fake make a search need two requests, at
    // offsets 0 and 2.
    for (const char* name : {"vpc", "vpc-peering", "subnets"}) {
      RegistryModule m;
      m.ns = "acme";
      m.name = name;
      m.provider = "aws";
      // The word vpc is in every description, so a search for it also finds subnets, whose name
      // lacks it.
      m.description = std::string("Networking of a vpc: ") + name;
      // This address differs from the download address on purpose of the check: the expected
      // document must name the latter.
      m.source = "git::https://example.com/acme/" + std::string(name);
      // Listed newest first, while the version question is expected to show 1.0.0 above 1.1.0.
      m.versions = {"1.1.0", "1.0.0"};
      m.download = repo_ + "?ref=v1.1.0";
      mods.push_back(m);
    }
    // Both fakes take the same certificates, which is why the registry's CA file alone is enough
    // for bundle_.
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
    // The temporary stream is closed at the end of the statement, so the file is complete before a
    // process reads it. The registry's entry is the exact text that -s has to repeat.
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
  // Gives null after recording a failure when the process can't start, so callers assert on the
  // result before using it.
  std::unique_ptr<PtyProcess> Start(const std::vector<std::string>& args) {
    PtyOptions o;
    // The wrapper comes first because it is the program executed, and it takes the binary and its
    // arguments as its own.
    o.argv = wrapper_;
    o.argv.push_back(TqBinaryPath());
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    for (const auto& e : Env()) {
      // Only the first equals sign separates, so a value may contain more of them; "GITHUB_TOKEN="
      // gives an empty value. Each entry of Env must have one.
      size_t eq = e.find('=');
      o.env.emplace_back(e.substr(0, eq), e.substr(eq + 1));
    }
    o.env.emplace_back("TERM", "xterm");
    o.rows = 60;
    o.cols = 200;  // the resource's long lines stay whole on the screen
    auto p = PtyProcess::Start(std::move(o));
    EXPECT_TRUE(p.ok()) << (p.ok() ? "" : p.error().Text());
    return p.ok() ? std::move(*p) : nullptr;
  }
  // Waits for the text on the screen, then types the keys.
  static void Answer(PtyProcess& p, std::string_view text, std::string_view keys) {
    // A failed assertion returns from this helper only, and the test body carries on. Waiting
    // first ties the keys to the question they are meant for.
    ASSERT_TRUE(p.WaitForText(text)) << "waiting for " << text << " in\n" << p.Screen().Text();
    ASSERT_TRUE(p.Send(keys).ok());
  }
  static bool Shows(PtyProcess& p, std::string_view text) { return p.WaitForText(text); }
  std::string Golden(const std::string& name) const {
    std::string g = kGolden;
    // Each pass replaces the first placeholder left, two of each kind in all. The replacement must
    // not contain the placeholder itself, or the loop would never end.
    for (size_t k; (k = g.find("REPO")) != std::string::npos;) g.replace(k, 4, repo_);
    for (size_t k; (k = g.find("NAME")) != std::string::npos;) g.replace(k, 4, name);
    return g;
  }
  // Looks at the top level of root_ only, which is enough because TMPDIR points there. It means
  // something only once the process has exited.
  bool TempDirsGone() const {
    for (const auto& e : fs::directory_iterator(root_))
      if (e.path().filename().string().starts_with("lmctl-")) return false;
    return true;
  }

  // Programs the binary runs under (a measurement), none by default.
  std::vector<std::string> wrapper_;
  std::optional<TempDir> tmp_;
  fs::path root_;
  std::string repo_, bundle_, config_;
  std::unique_ptr<RegistryFake> registry_;
  std::unique_ptr<GitHubFake> github_;
};

// No flag is given beyond the command, so every choice is made by keys: terms, provider, row,
// name, version, input and secret name.
TEST_F(SearchE2E, PickFilterVersionAndInputsInATerminal) {
  auto p = Start({"search", "cloud-resource"});
  ASSERT_NE(p, nullptr);
  // The Enter key reaches a program on a terminal as a carriage return, hence \r and not \n.
  Answer(*p, "What resource are you looking to provision?", "vpc\r");
  Answer(*p, "What cloud provider should we scope the search to?", "aws\r");
  // The rows of both sources, the first under the cursor with its details.
  ASSERT_TRUE(Shows(*p, "Which resource do you want to provision?")) << p->Screen().Text();
  ASSERT_TRUE(Shows(*p, "[GH] acme/terraform-aws-vpc")) << p->Screen().Text();
  std::string screen = p->Screen().Text();
  // The row under the cursor starts with ">" right before its tag; the others have a blank there.
  // This check leaves open which row is first.
  EXPECT_NE(screen.find("  >["), std::string::npos) << screen;
  EXPECT_NE(screen.find("   [TF] acme/vpc-peering"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Namespace:  acme"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("Search:"), std::string::npos) << screen;  // no help line either
  EXPECT_EQ(screen.find("Use the arrow keys"), std::string::npos) << screen;
  // Search mode filters the rows; the details follow the cursor.
  ASSERT_TRUE(p->Send("/peer").ok());
  // Both conditions are awaited together, since a screen caught during the redraw could meet just
  // one of them.
  ASSERT_TRUE(p->WaitFor([](const VtScreen& s) {
    std::string t = s.Text();
    return t.find("terraform-aws-vpc") == std::string::npos &&
           t.find(">[TF] acme/vpc-peering") != std::string::npos;
  })) << p->Screen().Text();
  EXPECT_NE(p->Screen().Text().find("Name:       vpc-peering"), std::string::npos);
  ASSERT_TRUE(p->Send("\r").ok());
  // A bare Enter takes the offered name, which is the module's: the document is later compared
  // with Golden("vpc-peering").
  Answer(*p, "What should the name of the configuration resource be?", "\r");
  // The versions in order, the cursor on the last one; up and back down.
  ASSERT_TRUE(p->WaitFor([](const VtScreen& s) {
    // Matching across the line break checks the order of the versions and the cursor's place in
    // one go.
    return s.Text().find("Which version of the module do you want to use?") != std::string::npos &&
           s.Text().find("  1.0.0\n> 1.1.0") != std::string::npos;
  })) << p->Screen().Text();
  // The move up is awaited before the next keys, so the cursor is known to have left 1.1.0 and
  // come back to it.
  ASSERT_TRUE(p->Send(kUp).ok());
  ASSERT_TRUE(p->WaitFor([](const VtScreen& s) {
    return s.Text().find("> 1.0.0\n  1.1.0") != std::string::npos;
  })) << p->Screen().Text();
  ASSERT_TRUE(p->Send(std::string(kDown) + "\r").ok());
  Answer(*p, "What should the value be for \"cidr\"?", "10.0.0.0/16\r");
  // Enter alone makes the secret take the configuration's name, so NAME stands in two places of
  // the expected text.
  Answer(*p, "What name should the cloud resource secrets be called?", "\r");
  EXPECT_EQ(p->Wait(std::chrono::seconds(30)), 0) << p->Screen().Text();
  std::string out = p->Screen().Text();
  // The pick list is erased once chosen.
  EXPECT_EQ(out.find("Which resource do you want to provision?"), std::string::npos) << out;
  EXPECT_NE(out.find("Using terraform module: " + repo_ + "?ref=v1.1.0"), std::string::npos);
  EXPECT_NE(out.find("Source: " + registry_->Source()), std::string::npos);
  size_t doc = out.find("---\n");
  ASSERT_NE(doc, std::string::npos) << out;
  // The document must be the last thing on the screen, as everything after the "---" line is
  // compared. The screen text has no final line end, so one is added.
  EXPECT_EQ(out.substr(doc) + "\n", Golden("vpc-peering"));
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
  // Offset 0 brings two modules and offset 2 the third; a further request for an empty page would
  // fail here.
  EXPECT_EQ(offsets, (std::vector<std::string>{"0", "2"}));
}

TEST_F(SearchE2E, InterruptAtThePickListEndsQuietly) {
  std::string file = (root_ / "out.yaml").string();
  std::ofstream(file) << "kept\n";
  // The terms and provider are given, so the pick list is the first question. cr is accepted in
  // place of cloud-resource.
  auto p = Start({"search", "cr", "vpc", "-p", "aws", "-o", file});
  ASSERT_NE(p, nullptr);
  // \x03 is the byte a terminal sends for Ctrl-C.
  Answer(*p, "Which resource do you want to provision?", "\x03");
  EXPECT_EQ(p->Wait(), 0) << p->Screen().Text();
  EXPECT_EQ(p->Output().find("---"), std::string::npos);
  EXPECT_EQ(p->Output().find("Error"), std::string::npos);
  // A cursor left hidden would stay so in the user's shell after the exit.
  EXPECT_TRUE(p->Screen().CursorVisible());
  std::ifstream in(file);
  // The old content proves that the output file is not emptied before there is a document to
  // write.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "kept\n");
}

TEST_F(SearchE2E, OutputFileWithFlags) {
  std::string file = (root_ / "vpc.yaml").string();
  auto p = Start({"search", "cloud-resource", "vpc", "-p", "aws", "-s", registry_->Source(),
                  "--name", "net", "-o", file});
  ASSERT_NE(p, nullptr);
  // One source: the registry's rows in its order; the second is taken.
  ASSERT_TRUE(Shows(*p, " [TF] acme/vpc-peering")) << p->Screen().Text();
  // The wait after this key matters: an Enter handled on the first row would choose acme/vpc.
  ASSERT_TRUE(p->Send(kDown).ok());
  ASSERT_TRUE(Shows(*p, ">[TF] acme/vpc-peering")) << p->Screen().Text();
  ASSERT_TRUE(p->Send("\r").ok());
  // The default version, the cidr, the default secret name.
  Answer(*p, "Which version of the module do you want to use?", "\r");
  Answer(*p, "What should the value be for \"cidr\"?", "10.0.0.0/16\r");
  Answer(*p, "What name should the cloud resource secrets be called?", "\r");
  EXPECT_EQ(p->Wait(std::chrono::seconds(30)), 0) << p->Screen().Text();
  std::ifstream in(file);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), Golden("net"));
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  // The mask drops the file type bits, leaving owner read and write and group read.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  std::string out = p->Screen().Text();
  EXPECT_NE(out.find("Configuration written to: " + file), std::string::npos) << out;
  EXPECT_EQ(out.find("apiVersion"), std::string::npos);
  EXPECT_TRUE(TempDirsGone());
}

// The module comes from an http(s) archive checked by its checksum: the
// run's wall time and the peak memory of the children so far are reported,
// beside `terraform get` of the same source when terraform is installed.
TEST_F(SearchE2E, ModuleFromAnHttpsArchive) {
  os::Command tar;
  // With -C the two files sit at the top of the archive, without a leading directory and without
  // .git.
  tar.argv = {
      "tar",     "czf",         (root_ / "vpc.tar.gz").string(), "-C", (root_ / "work").string(),
      "main.tf", "variables.tf"};
  ASSERT_TRUE(os::Run(tar).ok());
  std::ifstream ain(root_ / "vpc.tar.gz", std::ios::binary);
  std::string archive(std::istreambuf_iterator<char>(ain), {});
  os::Command sum;
  sum.argv = {"sha256sum", (root_ / "vpc.tar.gz").string()};
  sum.capture_stdout = true;
  auto summed = os::Run(sum);
  ASSERT_TRUE(summed.ok() && summed->Success());
  // sha256sum prints the digest before the file name: 256 bits at 4 bits per hex digit are 64
  // characters.
  std::string sha = summed->out.substr(0, 64);

  // The archive is served by the first registry's server; a second registry
  // names it for its one module.
  std::string url = registry_->Server().Url() + "/archives/vpc.tar.gz?checksum=sha256:" + sha;
  // The archive is captured by value because the server belongs to the fixture and outlives this
  // test's locals. The answer type is written in full since Answer alone means the fixture's
  // helper here.
  registry_->Server().Handle("GET", "/archives/vpc.tar.gz", [archive](const RecordedRequest&) {
    ::tq::testing::Answer a;
    a.body = archive;
    a.content_type = "application/gzip";
    return a;
  });
  RegistryModule m;
  m.ns = "acme";
  m.name = "vpc";
  m.provider = "aws";
  m.description = "vpc from an archive";
  // With a single version there is no version question, so none is answered below.
  m.versions = {"1.1.0"};
  m.download = "http::" + url;
  // Reusing the first registry's certificates lets bundle_ vouch for this server as well.
  auto reg = RegistryFake::Start({m}, 20, registry_->Server().Certificates());
  ASSERT_TRUE(reg.ok());
  std::ofstream(config_) << "plugins:\n  loamstack:\n    sources:\n    - " << (*reg)->Source()
                         << "\n";
  std::string file = (root_ / "vpc.yaml").string();
  bool timed = fs::exists("/usr/bin/time");
  // GNU time replaces %M with the peak resident size in KiB and writes the line to standard error,
  // which is the terminal here, so it can be read off the screen.
  if (timed) wrapper_ = {"/usr/bin/time", "-f", "peak-rss-kib=%M"};
  auto t0 = std::chrono::steady_clock::now();
  auto p = Start({"search", "cloud-resource", "vpc", "-p", "aws", "-s", (*reg)->Source(), "--name",
                  "net", "-o", file});
  ASSERT_NE(p, nullptr);
  ASSERT_TRUE(Shows(*p, ">[TF] acme/vpc")) << p->Screen().Text();
  ASSERT_TRUE(p->Send("\r").ok());
  Answer(*p, "What should the value be for \"cidr\"?", "10.0.0.0/16\r");
  Answer(*p, "What name should the cloud resource secrets be called?", "\r");
  EXPECT_EQ(p->Wait(std::chrono::seconds(30)), 0) << p->Screen().Text();
  auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
  std::string screen = p->Screen().Text();
  // Skips the 13 characters of the label and reads the digits after it; 51200 gives "50 MiB", with
  // any remainder dropped. Text without the label gives "unmeasured".
  auto peak = [](const std::string& text) -> std::string {
    size_t k = text.find("peak-rss-kib=");
    if (k == std::string::npos) return "unmeasured";
    return std::to_string(std::stoll(text.substr(k + 13)) / 1024) + " MiB";
  };
  std::ifstream in(file);
  std::string doc(std::istreambuf_iterator<char>(in), {});
  EXPECT_NE(doc.find("module: http::" + url), std::string::npos) << doc;
  EXPECT_NE(doc.find("cidr: 10.0.0.0/16"), std::string::npos) << doc;
  EXPECT_TRUE(TempDirsGone());
  std::cout << "benchmark: tq search cloud-resource over an https archive: " << ms.count()
            << " ms wall (answers typed on a terminal included), peak RSS " << peak(screen) << "\n";
  RecordProperty("tq_search_ms", static_cast<int>(ms.count()));

  // All checks on tq are done by now, so a machine without terraform still passes.
  if (!os::LookPath("terraform").ok()) return;
  fs::create_directories(root_ / "tf");
  std::ofstream(root_ / "tf/main.tf") << "module \"m\" {\n  source = \"" << url << "\"\n}\n";
  os::Command tf;
  tf.argv = {"terraform", "get", "-no-color"};
  if (timed) tf.argv.insert(tf.argv.begin(), {"/usr/bin/time", "-f", "peak-rss-kib=%M"});
  tf.dir = (root_ / "tf").string();
  // Terraform needs the same CA file, and the empty CLI configuration keeps the user's own
  // settings out of the comparison.
  tf.extra_env = {"SSL_CERT_FILE=" + bundle_, "HOME=" + root_.string(),
                  "TF_CLI_CONFIG_FILE=/dev/null"};
  tf.capture_stdout = tf.capture_stderr = true;
  auto t1 = std::chrono::steady_clock::now();
  auto r = os::Run(tf);
  auto tf_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t1);
  ASSERT_TRUE(r.ok() && r->Success()) << (r.ok() ? r->err + r->out : r.error().Text());
  std::cout << "benchmark: terraform get of the same archive: " << tf_ms.count()
            << " ms wall, peak RSS " << peak(r->err) << "\n";
  // Terraform names the directory after the module's key, m. The file directly in it shows the
  // archive was unpacked at its top level.
  EXPECT_TRUE(fs::exists(root_ / "tf/.terraform/modules/m/variables.tf"));
}

// RunTq gives the process no terminal. The options are reused from run to run with only the
// arguments and input replaced.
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

  // Finding nothing is a normal result, so the exit status is 0 and the message goes to standard
  // output.
  o.args = {"search", "cloud-resource", "nothing-matches-this", "-p", "aws"};
  TQ_ASSERT_OK_AND_ASSIGN(res, RunTq(o));
  EXPECT_EQ(res.exit_code, 0) << res.err;
  EXPECT_NE(res.out.find("No modules found\n"), std::string::npos) << res.out;

  // Nobody can answer without a terminal: each question fails, and an
  // output file is left as it was.
  std::string file = (root_ / "none.yaml").string();
  std::ofstream(file) << "kept\n";
  // The first command stops at the question for the terms, the second at the pick list. Their
  // sizes, 4 and 7, tell them apart in a failure message.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"search", "cloud-resource", "-o", file},
           {"search", "cloud-resource", "vpc", "-p", "aws", "-o", file},
       }) {
    o.args = args;
    // These lines would be plausible answers, so the failure comes from the missing terminal and
    // not from empty input.
    o.stdin_text = "vpc\naws\n\n";
    TQ_ASSERT_OK_AND_ASSIGN(res, RunTq(o));
    EXPECT_EQ(res.exit_code, 1) << args.size();
    EXPECT_EQ(res.err, "Error: standard input is not a terminal\n") << args.size();
    std::ifstream in(file);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "kept\n");
  }

  // The GitHub source's owner is unknown there: its failure is told, the
  // registry's modules are still offered.
  std::ofstream(config_) << "plugins:\n  loamstack:\n    sources:\n    - " << registry_->Source()
                         << "\n    - github.com/nobody\n";
  auto p = Start({"search", "cloud-resource", "subnets", "-p", "aws"});
  ASSERT_NE(p, nullptr);
  // The registry's row must appear although the other source failed. Ctrl-C then ends the run with
  // status 0.
  Answer(*p, ">[TF] acme/subnets", "\x03");
  EXPECT_EQ(p->Wait(), 0) << p->Screen().Text();
  EXPECT_NE(p->Output().find("github.com/nobody failed: \"nobody\" not found"), std::string::npos)
      << p->Output();
}

}  // namespace
}  // namespace tq::testing
