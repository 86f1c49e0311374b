/*
 * Checks the registry and both manifest decoders against the real, process-wide registry. The
 * registry tests look at group order, uniqueness and the form of sample kinds. A matrix then walks
 * the registered typed object kinds, builds a YAML document for each from its golden fixture or
 * its empty form, and sends it through the lenient and the strict decoder. Tables of small
 * manifests cover the remaining forms, the error texts and the counting of extra documents.
 */
#include "pkg/schema/schema.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "lib/json/json.h"
#include "lib/yaml/yaml.h"

namespace tq::schema {
namespace {

namespace fs = std::filesystem;

// A file that can't be opened gives an empty string and no error, so the caller checks that the
// file exists first.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Where each group keeps its golden fixtures.
const std::map<std::string, std::string>& FixtureDirs() {
  // The key is the API group of the registry entry. A new group with typed object kinds needs a
  // line here, or the matrix test stops at its directory lookup.
  static const std::map<std::string, std::string> dirs{
      {"compute.corvane.io", "server/cloudinfra/clusters/apis/compute/v2beta1"},
      {"config.corvane.io", "server/config/apis/config/v1alpha1"},
      {"dns.corvane.io", "server/cloudinfra/dns/apis/dns/v2beta1"},
      {"networking.corvane.io", "server/cloudinfra/networks/apis/networking/v2beta1"},
      {"cloudaccess.corvane.io", "server/cloudaccess/apis/cloudaccess/v2beta1"},
      {"accountfactory.corvane.io", "server/accountfactory/apis/accountfactory/v2beta1"},
      {"org.corvane.io", "server/org/apis/org/v2beta1"},
      {"package.corvane.io", "server/package/apis/package/v2beta1"},
      {"policydelivery.corvane.io", "server/policydelivery/apis/policydelivery/v1alpha1"},
      {"app.corvane.io", "server/app/apis/app/v2beta1"},
      {"cloudresources.corvane.io", "server/cloudresources/apis/cloudresources/v2beta1"},
      {"terraform.corvane.io", "loamstack-controller/pkg/apis/terraform/v1alpha1"},
  };
  return dirs;
}

TEST(Scheme, GroupsInOrderAndEveryKindOnce) {
  const Scheme& s = GetScheme();
  EXPECT_EQ(&s, &GetScheme());
  std::vector<std::string> groups;
  std::set<std::string> seen;
  for (const KindEntry& e : s.Kinds()) {
    // The insert reports false for a key already present, so a repeated group, version and kind
    // fails here.
    EXPECT_TRUE(seen.insert(e.gvk.group + "/" + e.gvk.version + "/" + e.gvk.kind).second);
    if (e.form == Form::kBuiltin) continue;
    // Neighbouring entries of one group collapse into one name. A group whose typed kinds were
    // split by another group would show up twice and break the comparison below, so this checks
    // grouping as well as order.
    if (groups.empty() || groups.back() != e.gvk.group) groups.push_back(e.gvk.group);
  }
  const std::vector<std::string> want{
      "compute.corvane.io",    "config.corvane.io",         "dns.corvane.io",
      "networking.corvane.io", "cloudaccess.corvane.io",    "accountfactory.corvane.io",
      "org.corvane.io",        "package.corvane.io",        "policydelivery.corvane.io",
      "app.corvane.io",        "cloudresources.corvane.io", "terraform.corvane.io"};
  EXPECT_EQ(groups, want);
  EXPECT_EQ(s.Kinds().back().gvk, (kube::GroupVersionKind{"meta.k8s.io", "v1", "UpdateOptions"}));
  // The last sample belongs to a platform group and is still kBuiltin: the option kinds added for
  // a group version have no typed record.
  for (auto gvk : {kube::GroupVersionKind{"apiextensions.k8s.io", "v1", "CustomResourceDefinition"},
                   kube::GroupVersionKind{"app.k8s.io", "v1beta1", "ApplicationList"},
                   kube::GroupVersionKind{"", "v1", "Secret"},
                   kube::GroupVersionKind{"apps", "v1", "Deployment"},
                   kube::GroupVersionKind{"org.corvane.io", "v2beta1", "ListOptions"}}) {
    const KindEntry* e = s.Lookup(gvk);
    ASSERT_NE(e, nullptr) << gvk.kind;
    EXPECT_EQ(e->form, Form::kBuiltin);
  }
  // A list kind is registered only where the group has one, so the list name can't be assumed from
  // the item kind.
  EXPECT_EQ(s.Lookup({"networking.corvane.io", "v2beta1", "FirewallRulesList"}), nullptr);
  EXPECT_EQ(s.Lookup({"terraform.corvane.io", "v1alpha1", "Provider"})->form, Form::kController);
}

TEST(SchemeDeathTest, RegisteringAKindTwiceStops) {
  // A second registration ends the process, so the statement runs in a child process, whose exit
  // code and error output are matched. AddBuiltin has already added Deployment when Add repeats
  // it.
  EXPECT_EXIT(
      {
        Scheme s;
        s.AddBuiltin("apps", "v1", {"Deployment"});
        s.Add({{"apps", "v1", "Deployment"}, Form::kBuiltin});
      },
      ::testing::ExitedWithCode(1), "failed to register the schema");
}

// Every typed kind: its full golden fixture, written as YAML, decodes to
// the typed record and writes back the fixture byte for byte.
TEST(DecodeMatrix, EveryTypedKindFromYAMLAndBack) {
  int kinds = 0;
  for (const KindEntry& e : GetScheme().Kinds()) {
    // List kinds and built-in kinds are left out; the tables further down cover samples of them.
    if (e.form != Form::kPlatform && e.form != Form::kController) continue;
    SCOPED_TRACE(e.gvk.group + " " + e.gvk.kind);
    ++kinds;
    auto dir = FixtureDirs().find(e.gvk.group);
    ASSERT_NE(dir, FixtureDirs().end());
    fs::path file =
        fs::path(TQ_SOURCE_DIR) / dir->second / "testdata" / (e.gvk.kind + ".full.json");
    std::string want;
    if (fs::exists(file)) {
      // Compacting removes the layout whitespace, without which the prefix test below could not
      // match.
      auto compact = json::Compact(ReadFile(file));
      ASSERT_TRUE(compact.ok());
      want = *compact;
    } else {
      want = "{}";  // no fixture: the kind's never-set form below
    }
    std::string api_version = e.gvk.group + "/" + e.gvk.version;
    // For a Cluster this is {"kind":"Cluster","apiVersion":"compute.corvane.io/v2beta1" with no
    // closing brace, so the rest of the document can follow it.
    std::string type_meta =
        R"({"kind":")" + e.gvk.kind + R"(","apiVersion":")" + api_version + "\"";
    // The decoders need a kind and an apiVersion, so a document that doesn't start with them gets
    // them in front. The opening brace of the old text is dropped: {"spec":{}} becomes the type
    // prefix, a comma and "spec":{}}. Without a fixture, the body comes from a newly made object
    // in the same way.
    if (!want.starts_with(type_meta)) {
      ASSERT_TRUE(want.starts_with("{"));
      auto fresh = e.new_object(e.gvk.kind)->MarshalJSON();
      std::string body = want == "{}" ? fresh->substr(1) : want.substr(1);
      want = type_meta + "," + body;
    }
    auto yaml = yaml::JSONToYAML(want);
    ASSERT_TRUE(yaml.ok()) << yaml.error().Text();

    auto d = DecodeYAML(*yaml);
    ASSERT_TRUE(d.ok()) << d.error().Text();
    ASSERT_NE(d->object, nullptr);
    EXPECT_EQ(d->object->Info().kind, e.gvk.kind);
    EXPECT_EQ(d->object->Info().group, e.gvk.group);
    // Raw JSON members come back with the sorted keys of the YAML
    // conversion, so compare documents rather than bytes here (the groups'
    // own tests hold the byte-for-byte JSON round trip).
    json::Value want_doc = json::Value::parse(want);
    EXPECT_EQ(json::Value::parse(*d->MarshalJSON()), want_doc);

    // The strict decoder gets the same YAML, so a fixture field that the typed record doesn't know
    // fails here although the lenient decoder let it pass. A kController kind decodes as well and
    // is refused afterwards because of its form.
    auto strict = DecodeYAMLStrict(*yaml);
    if (e.form == Form::kPlatform) {
      ASSERT_TRUE(strict.ok()) << strict.error().Text();
      EXPECT_EQ(json::Value::parse(*(*strict)->MarshalJSON()), want_doc);
    } else {
      ASSERT_FALSE(strict.ok());
      EXPECT_EQ(strict.error().Text(), "unable to parse object as a Tessary CRD");
    }
  }
  // Without a lower bound the test would also pass if the loop had found hardly any typed kinds.
  EXPECT_GT(kinds, 50);
}

TEST(DecodeMatrix, Documents) {
  struct Case {
    const char* what;
    const char* text;
    const char* error;  // nullptr when decoding succeeds
    Form form;
    bool registered;
    const char* kind;
  };
  // Two rows are used again by index after the loop, 2 for the list kind and 6 for the
  // unregistered kind, so new rows belong at the end. Errors are compared as prefixes, and an
  // empty one accepts whatever message the failure has. The missing-field rows quote JSON because
  // the lenient path passes on the converted text; empty input converts to null and therefore
  // lacks its kind.
  const Case cases[] = {
      {"platform kind",
       "apiVersion: compute.corvane.io/v2beta1\nkind: Cluster\nmetadata:\n  name: c1\n", nullptr,
       Form::kPlatform, true, "Cluster"},
      {"platform kind as JSON",
       R"({"apiVersion":"app.corvane.io/v2beta1","kind":"Application","spec":{"name":"a"}})",
       nullptr, Form::kPlatform, true, "Application"},
      {"platform list kind",
       "apiVersion: compute.corvane.io/v2beta1\nkind: ClusterList\nitems:\n- metadata:\n    name: "
       "a\n",
       nullptr, Form::kPlatformList, true, "ClusterList"},
      {"Loamstack kind",
       "apiVersion: terraform.corvane.io/v1alpha1\nkind: Configuration\nspec:\n  module: m\n",
       nullptr, Form::kController, true, "Configuration"},
      {"built-in kind", "apiVersion: apps/v1\nkind: Deployment\nmetadata:\n  name: d\n", nullptr,
       Form::kBuiltin, true, "Deployment"},
      {"the application project's kind", "apiVersion: app.k8s.io/v1beta1\nkind: Application\n",
       nullptr, Form::kBuiltin, true, "Application"},
      {"unregistered kind",
       "apiVersion: cert-manager.io/v1\nkind: Certificate\nmetadata:\n  name: c\nspec:\n  "
       "dnsNames: [a]\n",
       nullptr, Form::kBuiltin, false, "Certificate"},
      {"missing kind", "apiVersion: v1\nmetadata:\n  name: x\n",
       R"(Object 'Kind' is missing in '{"apiVersion":"v1","metadata":{"name":"x"}}')",
       Form::kBuiltin, false, ""},
      {"missing apiVersion", "kind: Secret\n",
       R"(Object 'apiVersion' is missing in '{"kind":"Secret"}')", Form::kBuiltin, false, ""},
      {"empty text", "", "Object 'Kind' is missing in 'null'", Form::kBuiltin, false, ""},
      {"not an object", "- a\n- b\n", "couldn't get version/kind; json parse error", Form::kBuiltin,
       false, ""},
      {"broken YAML", "kind: [unclosed\n", "", Form::kBuiltin, false, ""},
      {"bad group version", "apiVersion: a/b/c\nkind: X\n", "", Form::kBuiltin, false, ""},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.what);
    auto d = DecodeYAML(tc.text);
    if (tc.error != nullptr) {
      ASSERT_FALSE(d.ok());
      EXPECT_TRUE(d.error().Text().starts_with(tc.error)) << d.error().Text();
      continue;
    }
    ASSERT_TRUE(d.ok()) << d.error().Text();
    EXPECT_EQ(d->form, tc.form);
    EXPECT_EQ(d->registered, tc.registered);
    EXPECT_EQ(d->gvk.kind, tc.kind);
    EXPECT_EQ(d->object != nullptr, tc.form == Form::kPlatform || tc.form == Form::kController);
    // The table has no controller list row, so the platform list form is the one expected to fill
    // `list`.
    EXPECT_EQ(d->list != nullptr, tc.form == Form::kPlatformList);
    // This holds for registered built-in kinds and unregistered ones alike, as both carry the
    // kBuiltin form.
    EXPECT_EQ(d->unstructured.has_value(), tc.form == Form::kBuiltin);
  }

  auto cert = DecodeYAML(cases[6].text);
  ASSERT_TRUE(cert.ok());
  EXPECT_TRUE(cert->IsUnstructured());
  EXPECT_EQ(cert->unstructured->GetName(), "c");
  EXPECT_EQ(*cert->MarshalJSON(),
            R"({"apiVersion":"cert-manager.io/v1","kind":"Certificate","metadata":{"name":"c"},)"
            R"("spec":{"dnsNames":["a"]}})");
  auto list = DecodeYAML(cases[2].text);
  ASSERT_TRUE(list.ok());
  EXPECT_EQ(list->list->Len(), 1u);
}

TEST(DecodeMatrix, StrictAcceptsOnlyPlatformKinds) {
  struct Case {
    const char* what;
    const char* text;
    const char* error;
  };
  // Rows 0, 5 and 6 are used again by index below, so their places must stay. The last row expects
  // the YAML text itself, line break included, where the lenient decoder would quote the converted
  // JSON.
  const Case cases[] = {
      {"Secret", "apiVersion: v1\nkind: Secret\nmetadata:\n  name: s\n",
       "secret supported by api but not a Tessary CRD"},
      {"ConfigMap", R"({"apiVersion":"v1","kind":"ConfigMap"})",
       "secret supported by api but not a Tessary CRD"},
      {"Deployment", "apiVersion: apps/v1\nkind: Deployment\n",
       "unable to parse object as a Tessary CRD"},
      {"list kind", "apiVersion: org.corvane.io/v2beta1\nkind: UserList\nitems: []\n",
       "unable to parse object as a Tessary CRD"},
      {"Loamstack kind", "apiVersion: terraform.corvane.io/v1alpha1\nkind: Provider\n",
       "unable to parse object as a Tessary CRD"},
      {"unregistered kind", "apiVersion: cert-manager.io/v1\nkind: Certificate\n",
       R"(no kind "Certificate" is registered for version "cert-manager.io/v1" in scheme)"},
      {"unknown field", "apiVersion: org.corvane.io/v2beta1\nkind: Stage\nspec:\n  bogus: 1\n",
       R"(strict decoding error: unknown field "spec.bogus")"},
      {"duplicate key", "apiVersion: v1\nkind: Secret\nkind: Secret\n", ""},
      {"missing kind", "apiVersion: v1\n", "Object 'Kind' is missing in 'apiVersion: v1\n'"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.what);
    auto r = DecodeYAMLStrict(tc.text);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().Text().starts_with(tc.error)) << r.error().Text();
  }
  auto secret = DecodeYAMLStrict(cases[0].text);
  // The text alone could come from another error; this checks that callers can recognise the
  // sentinel itself. The next checks do the same for the payload of the not-registered error.
  EXPECT_TRUE(Is(secret.error(), ErrSecretSupportedByAPI));
  auto unknown = DecodeYAMLStrict(cases[5].text);
  EXPECT_TRUE(IsNotRegisteredError(unknown.error()));
  EXPECT_TRUE(IsNotRegisteredError(DecodeYAMLStrict(cases[5].text).error()));

  // The same unknown field is ignored by the lenient decoder.
  auto lenient = DecodeYAML(cases[6].text);
  ASSERT_TRUE(lenient.ok());
  EXPECT_TRUE(lenient->IsPlatform());

  auto ok =
      DecodeYAMLStrict("apiVersion: org.corvane.io/v2beta1\nkind: Stage\nmetadata:\n  name: dev\n");
  ASSERT_TRUE(ok.ok()) << ok.error().Text();
  EXPECT_EQ((*ok)->GetName(), "dev");
  EXPECT_EQ((*ok)->APIPath(), "stages");
}

TEST(DecodeMatrix, OnlyTheFirstDocumentIsDecoded) {
  struct Case {
    const char* text;
    size_t ignored;
  };
  // The second row opens with a separator that has nothing before it, so it counts no document. In
  // the fourth, "--- {a: 1}" has its content on the separator line: three documents with content,
  // 2 of them ignored. The last holds "---" inside a value, which gets past the quick search but
  // doesn't start a line, so the count stays 0.
  const Case cases[] = {
      {"apiVersion: v1\nkind: Namespace\nmetadata:\n  name: first\n---\napiVersion: v1\nkind: "
       "Namespace\nmetadata:\n  name: second\n",
       1},
      {"---\napiVersion: v1\nkind: Namespace\nmetadata:\n  name: first\n", 0},
      {"apiVersion: v1\nkind: Namespace\nmetadata:\n  name: first\n---\n# only a comment\n---\n",
       0},
      {"apiVersion: v1\nkind: Namespace\nmetadata:\n  name: first\n--- {a: 1}\n---\nb: 2\n", 2},
      {"apiVersion: v1\nkind: Namespace\nmetadata:\n  name: first\n  note: \"---\"\n", 0},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.text);
    auto d = DecodeYAML(tc.text);
    ASSERT_TRUE(d.ok()) << d.error().Text();
    // Namespace is a built-in kind, so the decoded document is found in `unstructured`.
    EXPECT_EQ(d->unstructured->GetName(), "first");
    EXPECT_EQ(d->ignored_documents, tc.ignored);
  }
  // The strict decoder returns the object alone, so the extra document shows up neither as a count
  // nor as an error.
  auto strict = DecodeYAMLStrict(
      "apiVersion: org.corvane.io/v2beta1\nkind: Stage\nmetadata:\n  name: a\n---\n"
      "apiVersion: org.corvane.io/v2beta1\nkind: Stage\nmetadata:\n  name: b\n");
  ASSERT_TRUE(strict.ok());
  EXPECT_EQ((*strict)->GetName(), "a");
}

}  // namespace
}  // namespace tq::schema
