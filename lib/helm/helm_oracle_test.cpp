// Compares our rendering with the reference chart tool's `template`
// command on the charts under testdata: document by document, each read as
// YAML, with the template it came from.
#include "testing/helm_oracle.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "lib/base/encoding.h"
#include "lib/helm/action.h"
#include "lib/helm/chart.h"
#include "lib/helm/values.h"
#include "lib/os/env.h"
#include "lib/os/process.h"
#include "lib/yaml/yaml.h"
#include "testing/temp_dir.h"

namespace tq::helm {
namespace {

namespace fs = std::filesystem;
using json::Value;

const std::string kTestdata = TQ_SOURCE_DIR "/lib/helm/testdata";

// A certificate or key as what does not change between runs: names,
// validity, usages, constraints; the key's kind and size.
std::string Structure(const std::string& pem) {
  // The memory BIO reads pem in place without a copy, so pem must outlive it.
  std::unique_ptr<BIO, decltype(&BIO_free)> b(
      BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  // Matches the end of the header line, and so both "BEGIN PRIVATE KEY" and "BEGIN RSA PRIVATE
  // KEY".
  if (pem.find("PRIVATE KEY-----") != std::string::npos) {
    EVP_PKEY* k = PEM_read_bio_PrivateKey(b.get(), nullptr, nullptr, nullptr);
    if (k == nullptr) return "unreadable key";
    // Keeping the header line makes a key in a different PEM format count as a difference, though
    // its bits are random.
    std::string header = pem.substr(0, pem.find('\n'));
    std::string out = header + " " + std::to_string(EVP_PKEY_get_bits(k));
    EVP_PKEY_free(k);
    return out;
  }
  X509* c = PEM_read_bio_X509(b.get(), nullptr, nullptr, nullptr);
  if (c == nullptr) return "unreadable certificate";
  char name[256];
  std::string out;
  // Writes at most the buffer's size including the final zero, so a very long name is cut short.
  // The same buffer serves the issuer below, hence the copy into out first.
  X509_NAME_oneline(X509_get_subject_name(c), name, sizeof name);
  out += std::string("subject=") + name;
  X509_NAME_oneline(X509_get_issuer_name(c), name, sizeof name);
  out += std::string(" issuer=") + name;
  int days = 0, secs = 0;
  // Only the span between the two dates is kept, since the dates themselves depend on when each
  // side ran.
  ASN1_TIME_diff(&days, &secs, X509_get0_notBefore(c), X509_get0_notAfter(c));
  out += " days=" + std::to_string(days) + " ca=" + std::to_string(X509_check_ca(c));
  out += " key=" + std::to_string(EVP_PKEY_get_bits(X509_get0_pubkey(c)));
  // A fixed list of extensions, so their order inside the certificate does not matter. An absent
  // one is skipped and thus differs from a present one; "!" marks a critical one.
  for (int nid : {NID_key_usage, NID_ext_key_usage, NID_basic_constraints, NID_subject_alt_name}) {
    int i = X509_get_ext_by_NID(c, nid, -1);
    if (i < 0) continue;
    X509_EXTENSION* ext = X509_get_ext(c, i);
    std::unique_ptr<BIO, decltype(&BIO_free)> o(BIO_new(BIO_s_mem()), BIO_free);
    X509V3_EXT_print(o.get(), ext, 0, 0);
    char* data = nullptr;
    // data points into the BIO's own memory, so it is copied into out before the BIO is freed at
    // the end of the round.
    long n = BIO_get_mem_data(o.get(), &data);
    out += std::string(" ") + OBJ_nid2sn(nid) + (X509_EXTENSION_get_critical(ext) ? "!" : "") +
           "=" + std::string(data, static_cast<size_t>(n));
  }
  X509_free(c);
  return out;
}

// Base64 texts holding PEM blocks become their structure.
void Normalize(Value& v) {
  // Walks containers and replaces texts in place, so a certificate is found at any depth of a
  // Secret.
  if (v.is_object() || v.is_array()) {
    for (auto& x : v) Normalize(x);
    return;
  }
  if (!v.is_string()) return;
  // A text that does not decode, or decodes to something other than PEM, is left as it is and
  // compared exactly.
  auto raw = encoding::Base64Decode(v.get<std::string>());
  if (raw && raw->rfind("-----BEGIN ", 0) == 0) v = Structure(*raw);
}

// One YAML document with the template path from its "# Source: " line.
struct Doc {
  std::string source;
  Value value;
};

// "---\n# Source: X\n..." blocks, each split into its YAML documents.
std::vector<Doc> ParseOutput(const std::string& text) {
  // For "---\n# Source: t/a.yaml\nkind: X\n" the source is "t/a.yaml" and the body "kind: X\n". A
  // body runs to the next marker, not to the next "---", so several documents of one template all
  // get its source. Text ahead of the first marker is ignored.
  std::vector<Doc> out;
  const std::string marker = "---\n# Source: ";
  size_t pos = text.find(marker);
  while (pos != std::string::npos) {
    size_t name_end = text.find('\n', pos + marker.size());
    std::string source = text.substr(pos + marker.size(), name_end - pos - marker.size());
    size_t next = text.find(marker, name_end);
    std::string body = text.substr(
        name_end + 1, next == std::string::npos ? std::string::npos : next - name_end - 1);
    for (const auto& d : SplitManifests(body)) {
      auto v = yaml::ToValue(d);
      // A document that can't be read still takes its place as a text, so the count and positions
      // of the others hold.
      Value doc = v ? *v : Value("unparsable: " + d);
      Normalize(doc);
      out.push_back(Doc{source, doc});
    }
    pos = next;
  }
  return out;
}

// An aggregate: cases name the chart and its values files and may leave the release and namespace
// at their defaults.
struct Case {
  std::string chart;
  std::vector<std::string> values;  // files under testdata/values
  std::string release = "rel";
  std::string ns = "ns";
};

// The tool's `template` of a case.
Result<os::ProcessResult> RunTool(const std::string& helm, const Case& c) {
  // Stays in scope until the tool has finished, as every directory the tool is pointed at below
  // lies in it.
  TQ_ASSIGN_OR_RETURN(auto home, testing::TempDir::Create("tq-helm-home"));
  std::string chart_dir = kTestdata + "/charts/" + c.chart;
  os::Command cmd;
  cmd.argv = {helm, "template", c.release, chart_dir, "--namespace", c.ns, "--include-crds"};
  for (const auto& v : c.values) {
    cmd.argv.push_back("--values");
    cmd.argv.push_back(kTestdata + "/values/" + v);
  }
  cmd.capture_stdout = cmd.capture_stderr = true;
  // A fresh home and fresh XDG directories keep the user's own settings, cache and plugins out of
  // the result.
  for (const char* var : {"HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"})
    cmd.extra_env.push_back(std::string(var) + "=" + home.Path());
  // Names a file that is not created here, so the tool finds no cluster settings.
  cmd.extra_env.push_back("KUBECONFIG=" + home.Path() + "/none");
  // A tool that runs but exits with a failure is still a result; callers check Success()
  // themselves.
  return os::Run(cmd);
}

// Our client-only install of a case.
Result<Release> RunOurs(const Case& c) {
  // The settings mirror RunTool's command line: same release, namespace and CRDs, with values
  // files merged in the order in which the tool receives them.
  TQ_ASSIGN_OR_RETURN(auto chart, Load(kTestdata + "/charts/" + c.chart));
  Value vals = Value::object();
  for (const auto& v : c.values) {
    std::string path = kTestdata + "/values/" + v;
    std::ifstream in(path);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    TQ_ASSIGN_OR_RETURN(Value parsed, ReadValues(data));
    vals = MergeValues(vals, parsed);
  }
  Configuration cfg;
  Install install(cfg);
  install.release_name = c.release;
  install.namespace_ = c.ns;
  install.dry_run = install.client_only = true;
  install.include_crds = true;
  install.replace = true;
  return install.Run(Background(), *chart, vals);
}

// Holds no state; it only carries the Case parameter.
class HelmOracle : public ::testing::TestWithParam<Case> {};

TEST_P(HelmOracle, TemplateMatches) {
  std::string helm = testing::HelmOraclePath();
  if (helm.empty()) GTEST_SKIP() << "no chart oracle: run scripts/setup or set TQ_HELM";
  const Case& c = GetParam();
  auto run = RunTool(helm, c);
  ASSERT_TRUE(run) << run.error().Text();
  ASSERT_TRUE(run->Success()) << run->err;
  auto rel = RunOurs(c);
  ASSERT_TRUE(rel) << rel.error().Text();
  // The release keeps hooks apart from its manifest, so they are appended in the block form that
  // ParseOutput reads. Hooks with the "test" event are left out.
  std::string ours = rel->manifest;
  for (const auto& h : rel->hooks) {
    bool test = std::find(h.events.begin(), h.events.end(), "test") != h.events.end();
    if (!test) ours += "---\n# Source: " + h.path + "\n" + h.manifest + "\n";
  }
  auto want = ParseOutput(run->out);
  auto got = ParseOutput(ours);
  // Without this, two empty outputs would count as a match.
  ASSERT_FALSE(want.empty()) << run->out;
  // Has to stop the test on a mismatch, because the loop below indexes got by the size of want.
  ASSERT_EQ(got.size(), want.size()) << "ours:\n" << ours << "\noracle:\n" << run->out;
  // Compared by position, so the order of the documents is checked as well as their content.
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].source, want[i].source) << "document " << i;
    EXPECT_EQ(got[i].value, want[i].value)
        << "document " << i << " of " << want[i].source << "\nours: " << got[i].value.dump(1)
        << "\noracle: " << want[i].value.dump(1);
  }
}

// Values the charts' schemas refuse: the same failures, each chart's in a
// block of its own. The tool lists a block's lines in the order of its
// schema's maps, which Go does not keep, so blocks compare as sets.
TEST(HelmOracleSchema, FailuresMatch) {
  std::string helm = testing::HelmOraclePath();
  if (helm.empty()) GTEST_SKIP() << "no chart oracle: run scripts/setup or set TQ_HELM";
  Case c{"schema", {"schema-bad.yaml"}};
  auto run = RunTool(helm, c);
  ASSERT_TRUE(run) << run.error().Text();
  ASSERT_FALSE(run->Success()) << run->out;
  auto rel = RunOurs(c);
  ASSERT_FALSE(rel);
  // A line starting with "- " joins the block above it and any other non-empty line opens a new
  // one: "schema:\n- a\n- b" gives "schema:" with {"- a", "- b"}. The multiset ignores order but
  // still counts repeated lines.
  auto blocks = [](std::string text) {
    std::vector<std::pair<std::string, std::multiset<std::string>>> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty()) continue;
      if (line.rfind("- ", 0) == 0 && !out.empty()) {
        out.back().second.insert(line);
      } else {
        out.push_back({line, {}});
      }
    }
    return out;
  };
  std::string want = run->err;
  ASSERT_EQ(want.rfind("Error: ", 0), 0u) << want;
  // Drops the tool's 7-character "Error: " prefix, which our error text lacks.
  want = want.substr(7);
  EXPECT_EQ(blocks(rel.error().Text()), blocks(want)) << "ours:\n"
                                                      << rel.error().Text() << "\noracle:\n"
                                                      << want;
  // Searching backwards from position 0 can only match at the very start. This pins our exact
  // heading and line breaks, which the block comparison loses by skipping empty lines.
  EXPECT_EQ(rel.error().Text().rfind("values don't meet the specifications of the schema(s) in "
                                     "the following chart(s):\nschema:\n- ",
                                     0),
            0u);
}

// "shop" also runs under another release name and namespace, to catch either being fixed in the
// output. "schema" runs here with its own defaults, which must pass the schema that the bad values
// above fail.
INSTANTIATE_TEST_SUITE_P(Corpus, HelmOracle,
                         ::testing::Values(Case{"shop", {}}, Case{"shop", {"shop-override.yaml"}},
                                           Case{"kinds", {}}, Case{"shop", {}, "other", "apps"},
                                           Case{"certs", {}}, Case{"deps", {}},
                                           Case{"deps", {"deps-override.yaml"}},
                                           Case{"schema", {}}));

}  // namespace
}  // namespace tq::helm
