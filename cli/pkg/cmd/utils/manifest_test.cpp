/*
 * Checks manifest parsing, multi-file loading, stripping of server-managed values and YAML output
 * against small manifests built in memory or in a temporary directory. Most inputs come from Doc,
 * and results are reduced by Names to "Kind/name" strings, so one comparison covers both which
 * documents came back and their order. The loader tests share a fixture whose reporter writes into
 * a string stream, which lets them check progress output next to the loaded documents.
 */
#include "cli/pkg/cmd/utils/manifest.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "lib/json/json.h"
#include "pkg/schema/schema.h"
#include "testing/temp_dir.h"

namespace tq::cmd::utils {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The text ends with a line feed and has no separator, so callers can append "---\n" or further
// top-level keys such as spec directly.
std::string Doc(std::string_view kind, std::string_view name,
                std::string_view api = "compute.corvane.io/v2beta1") {
  return fmt::format("apiVersion: {}\nkind: {}\nmetadata:\n  name: {}\n", api, kind, name);
}

// The kind comes from the registry row and the name from the decoded object, so a document typed
// as "cluster" is still listed under "Cluster/".
std::vector<std::string> Names(const ResourceDocuments& docs) {
  std::vector<std::string> out;
  for (const auto& d : docs) out.push_back(d->resource.kind + "/" + d->object.GetName());
  return out;
}

// Each case sets either `want` or `error`. The pair "---\n\n---\n" shows the edge of skipping
// empty pieces: the piece between the separators is one line feed, not empty, so it is decoded,
// gives null and fails for lack of a kind. The failing cases with a valid first document also show
// that one bad piece fails the whole stream.
TEST(ParseDocumentTest, Separators) {
  struct Case {
    std::string name;
    std::string text;
    std::vector<std::string> want;  // empty with `error` set: fails
    std::string error;
  };
  const std::string a = Doc("Cluster", "a"), b = Doc("Cluster", "b"), c = Doc("Cluster", "c");
  const Case cases[] = {
      {"leading and trailing separators",
       "---\n" + a + "---\n" + b + "---\n",
       {"Cluster/a", "Cluster/b"},
       ""},
      {"CRLF separators",
       a + "---\r\n" + b + "---\r\n" + c,
       {"Cluster/a", "Cluster/b", "Cluster/c"},
       ""},
      {"CRLF documents",
       "apiVersion: v1\r\nkind: Secret\r\nmetadata:\r\n  name: s\r\n---\r\n" + a,
       {"Secret/s", "Cluster/a"},
       ""},
      {"a separator with a trailing blank leaves two documents in one piece",
       a + "--- \n" + b,
       {},
       "more than one YAML document"},
      {"an indented separator is no separator", a + "  ---\n" + b, {}, "trying to parse: "},
      {"an empty line between separators",
       a + "---\n\n---\n" + b,
       {},
       "Object 'Kind' is missing in 'null'"},
      {"comments only", a + "---\n# nothing\n", {}, "Object 'Kind' is missing"},
      {"a list", "- a\n", {}, "cannot unmarshal array"},
      {"no name", "apiVersion: v1\nkind: Secret\n", {}, "name is missing"},
      {"no version", "kind: Secret\nmetadata:\n  name: s\n", {}, "resource is missing api version"},
      {"unknown kind",
       Doc("Gizmo", "g"),
       {},
       "compute.corvane.io/v2beta1/gizmo/g: unknown resource type"},
      {"bad YAML", a + "---\nlist: [unclosed\n", {}, "trying to parse: list: [unclosed\n, error: "},
      {"JSON", R"({"apiVersion":"v1","kind":"Secret","metadata":{"name":"j"}})", {"Secret/j"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The explicit string_view selects the text overload; the next test goes through the stream
    // overload.
    auto docs = ParseDocument(std::string_view(c.text));
    // A non-empty `error` marks a case that must fail. Only a substring is compared, and
    // `continue` keeps the failed result from being dereferenced below.
    if (!c.error.empty()) {
      ASSERT_FALSE(docs.ok());
      EXPECT_THAT(docs.error().Text(), HasSubstr(c.error));
      continue;
    }
    ASSERT_TRUE(docs.ok()) << docs.error().Text();
    EXPECT_EQ(Names(*docs), c.want);
  }
}

// Kind lookup ignores case but must not rewrite the document: the row says "Cluster" while the
// object keeps the typed "cluster", and the mixed list [1, x] keeps its number and its string.
TEST(ParseDocumentTest, KeepsTheDocumentAsDecoded) {
  std::istringstream in(Doc("cluster", "a") + "spec:\n  size: 3\n  extra: [1, x]\n");
  auto docs = ParseDocument(in);
  ASSERT_TRUE(docs.ok()) << docs.error().Text();
  ASSERT_EQ(docs->size(), 1u);
  EXPECT_EQ((*docs)[0]->resource.kind, "Cluster") << "the row, whatever the case typed";
  EXPECT_EQ((*docs)[0]->object.GetKind(), "cluster");
  EXPECT_EQ((*docs)[0]->object.Object()["spec"]["extra"], json::Value::parse(R"([1,"x"])"));
}

class LoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = testing::TempDir::Create("tq-loader");
    ASSERT_TRUE(dir.ok());
    dir_ = std::make_unique<testing::TempDir>(std::move(*dir));
  }
  // Creates the parent directories first, because ofstream does not. The temporary stream closes
  // at the end of its statement, so the text is on disk before a loader reads it. The full path is
  // returned for comparison with reported file names.
  std::string Write(const std::string& rel, const std::string& text) {
    std::string path = dir_->Path() + "/" + rel;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << text;
    return path;
  }
  std::unique_ptr<testing::TempDir> dir_;
  std::stringstream out_;
  // Holds a pointer to out_, so out_ has to stay declared before it: members are built in
  // declaration order and destroyed in reverse.
  CliProgressReporter progress_{&out_};
  DefaultResourceLoader loader_;
};

// Channel comes before Workspace in the input, so file order alone cannot pass. Cluster appears
// before ClusterPlan in a.yaml, which moves c2 ahead of p1; p0 comes last because "-" is the
// second path.
TEST_F(LoaderTest, OrdersWorkspacesThenChannelsThenFirstAppearance) {
  Write("m/a.yaml",
        Doc("Cluster", "c1") + "---\n" + Doc("ClusterPlan", "p1") + "---\n" + Doc("Cluster", "c2"));
  Write("m/b/c.yaml", Doc("Channel", "stable", "compute.corvane.io/v2beta1") + "---\n" +
                          Doc("Workspace", "dev", "org.corvane.io/v2beta1"));
  std::istringstream stdin_text(Doc("ClusterPlan", "p0"));
  auto loaded =
      loader_.LoadResourcesInOrder({dir_->Path() + "/m", "-"}, progress_, stdin_text, true);
  ASSERT_TRUE(loaded.ok()) << loaded.error().Text();
  EXPECT_THAT(Names(loaded->documents),
              ElementsAre("Workspace/dev", "Channel/stable", "Cluster/c1", "Cluster/c2",
                          "ClusterPlan/p1", "ClusterPlan/p0"));
  EXPECT_TRUE(loaded->skipped_files.empty());
  EXPECT_EQ(out_.str(), "o Processing file " + dir_->Path() + "/m/a.yaml...\no Processing file " +
                            dir_->Path() + "/m/b/c.yaml...\n")
      << "never for \"-\"";
}

// The same broken file is skipped when loaded beside a good one but is an error when loaded alone.
// The rfind call with position 0 tests for a prefix.
TEST_F(LoaderTest, ABrokenFileIsSkippedAmongSeveralAndNamed) {
  std::string good = Write("m/a.yaml", Doc("Cluster", "c1"));
  std::string bad = Write("m/b.yaml", "kind: [\n");
  std::istringstream none;
  auto loaded = loader_.LoadResourcesInOrder({dir_->Path() + "/m"}, progress_, none, false);
  ASSERT_TRUE(loaded.ok()) << loaded.error().Text();
  EXPECT_THAT(Names(loaded->documents), ElementsAre("Cluster/c1"));
  EXPECT_THAT(loaded->skipped_files, ElementsAre(bad));
  EXPECT_THAT(out_.str(), HasSubstr("Cannot process file " + bad + ", skipping\n"));

  auto alone = loader_.LoadResourcesInOrder({bad}, progress_, none, false);
  ASSERT_FALSE(alone.ok());
  EXPECT_EQ(alone.error().Text().rfind("failed to parse file " + bad + ": trying to parse: ", 0),
            0u);
  auto missing = loader_.LoadResourcesInOrder({dir_->Path() + "/none"}, progress_, none, false);
  EXPECT_FALSE(missing.ok());
}

// With both flags off, corvane.io/revision still goes, as a bookkeeping annotation, while
// corvane.io/owner stays. With both on, the annotations block becomes empty and disappears, but
// labels survives because "app" lacks the platform prefix.
TEST(StripTest, ServerValuesAndPlatformKeys) {
  const std::string object = R"({"kind":"Cluster","status":{"status":"Success"},
    "metadata":{"name":"c1","uid":"u","generation":2,"resourceVersion":"7",
      "creationTimestamp":"2024-01-01T00:00:00Z","finalizers":["f"],"ownerReferences":[],
      "managedFields":[{}],
      "annotations":{"corvane.io/owner":"me","corvane.io/revision":"3"},
      "labels":{"corvane.io/ownedBy":"x","app":"web"}}})";
  auto kept = json::Value::parse(object);
  StripNonUserFacingValues(kept, false, false);
  EXPECT_EQ(kept, json::Value::parse(R"({"kind":"Cluster","metadata":{"name":"c1",
      "annotations":{"corvane.io/owner":"me"},"labels":{"corvane.io/ownedBy":"x","app":"web"}}})"));
  auto stripped = json::Value::parse(object);
  StripNonUserFacingValues(stripped, true, true);
  EXPECT_EQ(stripped, json::Value::parse(
                          R"({"kind":"Cluster","metadata":{"name":"c1","labels":{"app":"web"}}})"));
}

TEST(ManifestHelpersTest, EscapeSelfLinkAndYamlStream) {
  EXPECT_EQ(EscapeJSONPath("a.b*c?"), "a\\.b\\*c\\?");
  EXPECT_EQ(SelfLink("v1", "Secret", "s"), "core/v1/secret/s");
  EXPECT_EQ(SelfLink("compute.corvane.io/v2beta1", "Cluster", "c1"),
            "compute.corvane.io/v2beta1/cluster/c1");

  auto a = schema::DecodeYAMLStrict(Doc("Cluster", "a"));
  auto b = schema::DecodeYAMLStrict(Doc("ClusterPlan", "b"));
  // Both results must be checked before the get() calls below dereference them; a and b keep
  // ownership while the renderer sees raw pointers.
  ASSERT_TRUE(a.ok() && b.ok());
  std::stringstream out;
  ASSERT_TRUE(RenderRuntimeObjectToYAML({a->get(), b->get()}, out).ok());
  std::string text = out.str();
  EXPECT_EQ(text.rfind("---\n", 0), 0u);
  EXPECT_THAT(text,
              HasSubstr("\n---\napiVersion: compute.corvane.io/v2beta1\nkind: ClusterPlan\n"));
  // Round trip: the rendered stream must be readable by the parser, with its leading "---" adding
  // no document.
  auto again = ParseDocument(std::string_view(text));
  ASSERT_TRUE(again.ok()) << again.error().Text();
  EXPECT_THAT(Names(*again), ElementsAre("Cluster/a", "ClusterPlan/b"));
}

}  // namespace
}  // namespace tq::cmd::utils
