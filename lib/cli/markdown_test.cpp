/*
 * Builds one small command tree and checks the Markdown pages generated from it, first a single
 * page compared character by character, then whole trees written to temporary directories. The
 * tree mixes runnable commands with a hidden, a deprecated and a topic command, so one fixture
 * covers both what gets a page and what is left out. The tree tests read the files back from disk
 * and remove their directory at the end.
 */
#include "lib/cli/markdown.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace tq::cli {
namespace {

namespace fs = std::filesystem;

// Each command here stands for one case: "generate" is hidden but has a visible child, which shows
// that skipping takes the whole subtree, "old" is deprecated, and "topic" has neither a run
// function nor children.
std::unique_ptr<Command> DocTree() {
  auto root = std::make_unique<Command>("tq", "tq provides a cli");
  root->SetExample("tq command [options]").SetRun([](Command& c, const Args&) { c.Help(); });
  // Declared persistent on the root, so it must appear on the page of "cluster" under the
  // inherited options and not among its own.
  root->PersistentFlags().String("output", "o", "table", "Output format");
  auto create = std::make_unique<Command>("create", "Creates resources");
  create->SetRun([](Command& c, const Args&) { c.Help(); });
  auto cluster = std::make_unique<Command>("cluster NAME", "Creates a cluster");
  cluster->SetLong("Creates a cluster in a workspace.")
      .SetExample("tq create cluster c1")
      .SetRun([](Command&, const Args&) {});
  // The back-quoted word becomes the value's placeholder and loses its quotes in the text, hence
  // "--plan NAME   The plan NAME" in the expected page.
  cluster->Flags().String("plan", "", "", "The plan `NAME`");
  create->AddCommand(std::move(cluster));
  auto zone = std::make_unique<Command>("dnszone", "Creates a zone");
  zone->SetRun([](Command&, const Args&) {});
  create->AddCommand(std::move(zone));
  root->AddCommand(std::move(create));
  auto gen = std::make_unique<Command>("generate", "Generates");
  gen->SetHidden().SetRun([](Command&, const Args&) {});
  gen->AddCommand(std::make_unique<Command>("docs", "Docs"))->SetRun([](Command&, const Args&) {});
  root->AddCommand(std::move(gen));
  auto old = std::make_unique<Command>("old", "Old");
  old->SetDeprecated("gone").SetRun([](Command&, const Args&) {});
  root->AddCommand(std::move(old));
  root->AddCommand(std::make_unique<Command>("topic", "A help topic"));
  return root;
}

TEST(Markdown, Page) {
  auto root = DocTree();
  Command* cluster = root->FindChild("create")->FindChild("cluster");
  std::ostringstream out;
  // The link handler cuts the three characters of ".md", so "tq_create.md" is linked as
  // "tq_create".
  GenMarkdown(*cluster, out,
              [](std::string_view f) { return std::string(f.substr(0, f.size() - 3)); });
  EXPECT_EQ(out.str(),
            "## tq create cluster\n\n"
            "Creates a cluster\n\n"
            "### Synopsis\n\n"
            "Creates a cluster in a workspace.\n\n"
            "```\ntq create cluster NAME [flags]\n```\n\n"
            "### Examples\n\n```\ntq create cluster c1\n```\n\n"
            "### Options\n\n```\n"
            "  -h, --help        help for cluster\n"
            "      --plan NAME   The plan NAME\n"
            "```\n\n"
            "### Options inherited from parent commands\n\n```\n"
            "  -o, --output string   Output format (default \"table\")\n"
            "```\n\n"
            "### SEE ALSO\n\n"
            "* [tq create](tq_create)\t - Creates resources\n\n");
}

TEST(Markdown, TreeSkipsHiddenDeprecatedAndTopics) {
  auto root = DocTree();
  // The process id keeps test runs going on at the same time out of each other's directory.
  fs::path dir = fs::temp_directory_path() / ("tq_cli_md_" + std::to_string(getpid()));
  fs::create_directories(dir);
  // A page that already exists must be replaced: the comparison of the page's beginning further
  // down would fail if the new text were appended to this.
  std::ofstream(dir / "tq_create.md") << "stale content that is much longer";
  std::vector<std::string> order;
  auto r = GenMarkdownTree(
      *root, dir.string(),
      [&](std::string_view path) {
        // The prepender gets the full path, so the stem is taken first: ".../tq_create.md" gives
        // "tq_create" for the order and "tq create" for the title.
        std::string name = fs::path(path).stem().string();
        order.push_back(name);
        std::replace(name.begin(), name.end(), '_', ' ');
        return "---\ntitle: \"" + name + "\"\n---\n";
      },
      [](std::string_view f) { return std::string(f.substr(0, f.size() - 3)); });
  ASSERT_TRUE(r) << r.error().Text();
  // Children first, in name order.
  EXPECT_EQ(order, (std::vector<std::string>{"tq_create_cluster", "tq_create_dnszone", "tq_create",
                                             "tq"}));
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(dir)) {
    files.push_back(e.path().filename().string());
  }
  // Directory iteration has no defined order, so the names are sorted before they are compared.
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"tq.md", "tq_create.md", "tq_create_cluster.md",
                                             "tq_create_dnszone.md"}));
  std::ifstream in(dir / "tq_create.md");
  std::string page((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(page.substr(0, page.find("### Options")),
            "---\ntitle: \"tq create\"\n---\n"
            "## tq create\n\nCreates resources\n\n"
            "```\ntq create [flags]\n```\n\n");
  // The parent comes first, then the children in name order.
  EXPECT_NE(page.find("### SEE ALSO\n\n"
                      "* [tq](tq)\t - tq provides a cli\n"
                      "* [tq create cluster](tq_create_cluster)\t - Creates a "
                      "cluster\n"
                      "* [tq create dnszone](tq_create_dnszone)\t - Creates a "
                      "zone\n\n"),
            std::string::npos)
      << page;
  // With an error code, a failed cleanup does not throw and so does not fail the test.
  std::error_code ec;
  fs::remove_all(dir, ec);
  // A directory that does not exist is an error, not a crash.
  auto bad = GenMarkdownTree(*root, (dir / "missing").string());
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().Text().find("open "), std::string::npos);
}

// Puts a symbolic link where a page belongs. Renaming a finished file over the link replaces the
// link itself, while opening the page for writing would follow it and overwrite outside.txt.
TEST(Markdown, TreeReplacesPagesWholeAndNeverThroughALink) {
  auto root = DocTree();
  fs::path dir = fs::temp_directory_path() / ("tq_cli_md_link_" + std::to_string(getpid()));
  fs::create_directories(dir / "pages");
  std::ofstream(dir / "outside.txt") << "keep me";
  std::error_code link_error;
  fs::create_symlink(dir / "outside.txt", dir / "pages" / "tq_create.md", link_error);
  // Windows makes links only with a privilege (and MinGW's library not at all).
  if (link_error) GTEST_SKIP() << "no symbolic links here: " << link_error.message();
  auto r = GenMarkdownTree(*root, (dir / "pages").string());
  ASSERT_TRUE(r) << r.error().Text();
  std::ifstream outside(dir / "outside.txt");
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(outside)), {}), "keep me");
  // is_symlink looks at the entry without following it, so this proves that the link gave way to a
  // regular page.
  EXPECT_FALSE(fs::is_symlink(dir / "pages" / "tq_create.md"));
  std::ifstream page(dir / "pages" / "tq_create.md");
  // rfind with position 0 tests for a prefix; no prepender was given, so the page starts with its
  // heading.
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(page)), {}).rfind("## tq create\n", 0), 0u);
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace tq::cli
