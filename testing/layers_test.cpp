// The five layers of the build (docs/layers.md), checked on the #include
// lines of the whole tree: each broken rule is reported as one sentence.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tq::testing {
namespace {

namespace fs = std::filesystem;

// One rank of the tree together with the words BrokenRule builds its sentence from. Ranks are
// compared by number; name and allow are plain text, so a change of rule needs both the number and
// the wording changed.
struct Layer {
  int number;         // rank, lowest first; 0 for the test helpers in testing/
  const char* name;   // as the sentence says it
  const char* allow;  // what it may include
};

// allow stays empty because BrokenRule returns before using it for a file of rank 0.
constexpr Layer kTesting{0, "testing/", ""};
// LayerOf picks entries by index, so the order matters: entry i has number i + 1. The number is a
// rank for comparing and differs from the layer in the text once the providers' wing takes rank 4:
// "layer 4" has number 5 and "layer 5" has number 6.
constexpr Layer kLayers[] = {
    {1, "lib/ (layer 1)", "only lib/; it knows nothing of the platform"},
    {2, "the core of pkg/ (layer 2)", "only lib/ and the core of pkg/ (layers 1-2)"},
    {3, "the kinds (layer 3)", "only lib/, the core of pkg/ and the kinds (layers 1-3)"},
    {4, "the providers' wing of layer 3",
     "only lib/, the core of pkg/, the kinds and the providers (layers 1-3)"},
    {5, "schema, client and rendering (layer 4)", "only layers 1-4"},
    {6, "the commands (layer 5)", "any layer"},
};

// The folders of the providers' wing: code over the kinds and the cloud
// layers, which the kinds themselves may not reach.
constexpr std::string_view kProviderDirs[] = {
    "server/cloudaccess/providers/",
    "server/cloudaccess/roles/",
    "server/cloudinfra/networks/clusternetwork/",
    "server/cloudinfra/clusters/providers/",
    "serverinfra/",
    "aws-iam-authenticator/",
};

// Roots of code that stands outside the layers and may include any of them.
constexpr std::string_view kOutsideRoots[] = {"testing/", "fuzz/", "bench/", "cmake/"};

// The layer a path of the tree belongs to; nullopt for code outside the
// layers (fuzz/, bench/, testing/cmd, ...) and for unknown roots.
std::optional<Layer> LayerOf(std::string_view path) {
  // The prefixes end in a slash, so that "libs/x.h" is not taken for a file under "lib/".
  auto under = [&](std::string_view dir) { return path.starts_with(dir); };
  if (under("lib/")) return kLayers[0];
  // These folders must be tested before the general "pkg/" below, which would put
  // pkg/utils/render/render.h in the core (rank 2) instead of rank 5.
  for (std::string_view d : {"pkg/schema/", "pkg/opinion/", "pkg/charts/", "pkg/client/",
                             "pkg/utils/render/", "pkg/utils/template/"}) {
    if (under(d)) return kLayers[4];
  }
  if (under("pkg/")) return kLayers[1];
  // Several of these lie under "server/", so they too must come before the general test for that
  // root, or the wing would count as kinds.
  for (std::string_view d : kProviderDirs) {
    if (under(d)) return kLayers[3];
  }
  // The Loamstack tool's commands sit with the other commands.
  if (under("loamstack-controller/pkg/cmd/") || under("loamstack-controller/pkg/utils/")) {
    // Tested before "loamstack-controller/pkg/" for the same reason: the longer prefix has to win.
    return kLayers[5];
  }
  if (under("server/") || under("loamstack-controller/pkg/")) return kLayers[2];
  if (under("cli/") || under("veskel/")) return kLayers[5];
  if (under("testing/")) return kTesting;
  return std::nullopt;
}

// The sentence for a code file under a root neither the layers nor the
// outside roots name, so that a new folder cannot slip past the check.
std::optional<std::string> UnknownRoot(std::string_view path) {
  // A path with a layer is settled here, so kOutsideRoots decides for roots that have none, such
  // as fuzz/ and bench/.
  if (LayerOf(path)) return std::nullopt;
  for (std::string_view d : kOutsideRoots) {
    if (path.starts_with(d)) return std::nullopt;
  }
  return std::string(path) +
         " is under a root the layers do not know: give it a layer in docs/layers.md and "
         "testing/layers_test.cpp.";
}

// The sentence for a file including `include`, or nullopt when allowed.
std::optional<std::string> BrokenRule(std::string_view file, int line, std::string_view include) {
  auto from = LayerOf(file);
  auto to = LayerOf(include);
  // An include without a known root, such as a sibling's bare "x.h", has no layer to compare and
  // is let through. Files under testing/ have rank 0 and may include anything.
  if (!from || !to || from->number == 0) return std::nullopt;
  std::string where = std::string(file) + ":" + std::to_string(line) + " includes \"" +
                      std::string(include) + "\": ";
  // A test's own helpers (foo_test.h) are test code too.
  bool test = file.ends_with("_test.cpp") || file.ends_with("_test.h");
  // This case needs its own branch: rank 0 is lower than any production rank, so the comparison
  // below would let production code include testing/.
  if (to->number == 0) {
    if (test) return std::nullopt;
    return where + "only tests, fuzz targets and benchmarks may include testing/; " + from->name +
           " is production code.";
  }
  // Equal or lower ranks are allowed. A provider (4) may include a kind (3), while a kind
  // including a provider fails because 4 > 3. Tests get no exception here:
  // lib/http/client_test.cpp may not include pkg/client/client.h.
  if (to->number <= from->number) return std::nullopt;
  return where + from->name + " may include " + from->allow + ", not " + to->name + ".";
}

// The file named by a line `#include "file"`, blanks allowed around "#".
std::optional<std::string> QuotedInclude(std::string_view line) {
  // Works on the captured line itself, which shrinks from the front as its parts are recognized.
  auto skip_blanks = [&] {
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  };
  skip_blanks();
  // A commented-out include starts with "/" and ends here.
  if (!line.starts_with('#')) return std::nullopt;
  line.remove_prefix(1);
  skip_blanks();
  if (!line.starts_with("include")) return std::nullopt;
  // Drops the 7 characters of "include". What follows the blanks must be a quote, which rules out
  // both <vector> and longer words such as include_next.
  line.remove_prefix(7);
  skip_blanks();
  if (!line.starts_with('"')) return std::nullopt;
  line.remove_prefix(1);
  size_t end = line.find('"');
  if (end == std::string_view::npos) return std::nullopt;
  // Returns a copy, since the caller reads the next line into the same buffer. Anything after the
  // closing quote, such as a comment, is ignored.
  return std::string(line.substr(0, end));
}

TEST(Layers, ReadsQuotedIncludes) {
  EXPECT_EQ(QuotedInclude("#include \"lib/base/error.h\""), "lib/base/error.h");
  EXPECT_EQ(QuotedInclude("  #  include \"a.h\"  // why"), "a.h");
  EXPECT_EQ(QuotedInclude("#include <vector>"), std::nullopt);
  EXPECT_EQ(QuotedInclude("// #include \"pkg/x.h\""), std::nullopt);
}

// Compares whole sentences, so a change to the wording in kLayers or BrokenRule has to be made
// here as well. A want of nullopt marks an allowed include.
TEST(Layers, RuleSentences) {
  struct Case {
    const char* file;
    const char* include;
    std::optional<std::string> want;
  } cases[] = {
      {"lib/json/record.cpp", "lib/base/error.h", std::nullopt},
      {"lib/json/record.cpp", "pkg/common/log.h",
       "lib/json/record.cpp:7 includes \"pkg/common/log.h\": lib/ (layer 1) may include only "
       "lib/; it knows nothing of the platform, not the core of pkg/ (layer 2)."},
      {"pkg/utils/files/files.cpp", "pkg/client/client.h",
       "pkg/utils/files/files.cpp:7 includes \"pkg/client/client.h\": the core of pkg/ (layer 2) "
       "may include only lib/ and the core of pkg/ (layers 1-2), not schema, client and "
       "rendering (layer 4)."},
      {"pkg/utils/render/render.cpp", "server/org/x.h", std::nullopt},
      {"pkg/utils/misc/misc.cpp", "pkg/utils/render/render.h",
       "pkg/utils/misc/misc.cpp:7 includes \"pkg/utils/render/render.h\": the core of pkg/ "
       "(layer 2) may include only lib/ and the core of pkg/ (layers 1-2), not schema, client "
       "and rendering (layer 4)."},
      {"server/org/a.cpp", "cli/pkg/cmd/utils/factory.h",
       "server/org/a.cpp:7 includes \"cli/pkg/cmd/utils/factory.h\": the kinds (layer 3) may "
       "include only lib/, the core of pkg/ and the kinds (layers 1-3), not the commands "
       "(layer 5)."},
      {"loamstack-controller/pkg/a.h", "pkg/schema/registry.h",
       "loamstack-controller/pkg/a.h:7 includes \"pkg/schema/registry.h\": the kinds (layer 3) "
       "may include only lib/, the core of pkg/ and the kinds (layers 1-3), not schema, client "
       "and rendering (layer 4)."},
      {"cli/pkg/cmd/tq/get/get.cpp", "server/org/a.h", std::nullopt},
      {"lib/http/client_test.cpp", "testing/fake_server.h", std::nullopt},
      {"lib/http/client.cpp", "testing/fake_server.h",
       "lib/http/client.cpp:7 includes \"testing/fake_server.h\": only tests, fuzz targets and "
       "benchmarks may include testing/; lib/ (layer 1) is production code."},
      {"lib/http/client_test.cpp", "pkg/client/client.h",
       "lib/http/client_test.cpp:7 includes \"pkg/client/client.h\": lib/ (layer 1) may include "
       "only lib/; it knows nothing of the platform, not schema, client and rendering (layer 4)."},
      {"testing/platform/state.h", "pkg/client/config/config.h", std::nullopt},
      {"fuzz/yaml_fuzz.cpp", "cli/pkg/cmd/tq/commands.h", std::nullopt},
      {"lib/os/os_test.h", "testing/scoped_env.h", std::nullopt},
      {"server/cloudinfra/networks/clusternetwork/registry.cpp", "pkg/utils/cloud/aws/vpc.h",
       std::nullopt},
      {"server/cloudinfra/clusters/providers/eks/eks.cpp",
       "server/cloudinfra/clusters/apis/compute/v2beta1/cluster.h", std::nullopt},
      {"server/cloudinfra/clusters/providers/eks/eks.cpp", "cli/pkg/cmd/utils/factory.h",
       "server/cloudinfra/clusters/providers/eks/eks.cpp:7 includes "
       "\"cli/pkg/cmd/utils/factory.h\": the providers' wing of layer 3 may include only lib/, "
       "the core of pkg/, the kinds and the providers (layers 1-3), not the commands (layer 5)."},
      {"serverinfra/apihandlers/a.cpp", "pkg/schema/schema.h",
       "serverinfra/apihandlers/a.cpp:7 includes \"pkg/schema/schema.h\": the providers' wing "
       "of layer 3 may include only lib/, the core of pkg/, the kinds and the providers (layers "
       "1-3), not schema, client and rendering (layer 4)."},
      {"server/org/apis/org/v2beta1/types.cpp", "server/cloudaccess/providers/aws/provider.h",
       "server/org/apis/org/v2beta1/types.cpp:7 includes "
       "\"server/cloudaccess/providers/aws/provider.h\": the kinds (layer 3) may include only "
       "lib/, the core of pkg/ and the kinds (layers 1-3), not the providers' wing of layer 3."},
      {"cli/pkg/cmd/tq/install/install.cpp", "server/cloudaccess/providers/aws/provider.h",
       std::nullopt},
  };
  for (const auto& c : cases) {
    // The cases share line number 7, which is the ":7" in the expected sentences.
    EXPECT_EQ(BrokenRule(c.file, 7, c.include), c.want) << c.file << " -> " << c.include;
  }
}

// The unknown cases include near misses, "libs/" and "servers/", which would pass if a prefix were
// matched without its slash.
TEST(Layers, UnknownRootsAreReported) {
  struct Case {
    const char* file;
    bool known;
  } cases[] = {
      {"lib/base/error.h", true},
      {"serverinfra/apihandlers/a.cpp", true},
      {"aws-iam-authenticator/pkg/token/token.h", true},
      {"server/cloudinfra/networks/clusternetwork/providers/aws/aws.cpp", true},
      {"fuzz/yaml_fuzz.cpp", true},
      {"bench/yaml_bench.cpp", true},
      {"cmake/pch.h", true},
      {"testing/cmd/tq-platform-server/main.cpp", true},
      {"tools/gen.cpp", false},
      {"libs/x.h", false},
      {"servers/a.cpp", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(!UnknownRoot(c.file).has_value(), c.known) << c.file;
  }
}

// Walks the source tree and gathers all broken rules before failing, so one run shows the complete
// list. Files lying directly in the root are not checked, as the outer loop takes directories.
TEST(Layers, TreeIncludesFollowTheLayers) {
  const fs::path root = TQ_SOURCE_DIR;
  std::vector<std::string> broken;
  size_t files = 0;
  // The top level has its own loop so that a skipped folder is not descended into at all. The name
  // test applies to this level: a folder called build deeper in the tree is still read.
  for (const auto& top : fs::directory_iterator(root)) {
    const std::string top_name = top.path().filename().string();
    // Build trees and hidden folders hold no source of ours.
    if (!top.is_directory() || top_name.starts_with(".") || top_name.starts_with("build")) {
      continue;
    }
    for (const auto& entry : fs::recursive_directory_iterator(top.path())) {
      if (!entry.is_regular_file()) continue;
      const std::string ext = entry.path().extension().string();
      if (ext != ".cpp" && ext != ".h" && ext != ".inc") continue;
      // The path is made relative with forward slashes, because the prefixes in LayerOf and the
      // "/testdata/" test are written that way.
      std::string rel = fs::relative(entry.path(), root).generic_string();
      if (rel.find("/testdata/") != std::string::npos) continue;
      // A file under an unknown root gives one sentence, however many includes it has: without a
      // layer there is nothing to compare them with.
      if (auto sentence = UnknownRoot(rel)) {
        broken.push_back(*sentence);
        continue;
      }
      ++files;
      std::ifstream in(entry.path());
      std::string text;
      int n = 0;
      while (std::getline(in, text)) {
        // Counted before any skip, so the numbers start at 1 and match what an editor shows.
        ++n;
        auto include = QuotedInclude(text);
        if (!include) continue;
        if (auto sentence = BrokenRule(rel, n, *include)) broken.push_back(*sentence);
      }
    }
  }
  // Guards against an empty success: with a wrong root few or no files are read, nothing is broken
  // and the test would pass without having checked the tree.
  EXPECT_GT(files, 100u) << "the tree was not found under " << root;
  std::sort(broken.begin(), broken.end());
  std::string all;
  for (const auto& b : broken) all += b + "\n";
  EXPECT_TRUE(broken.empty()) << broken.size()
                              << " include(s) break the layers of docs/layers.md:\n"
                              << all;
}

}  // namespace
}  // namespace tq::testing
