/*
 * Checks source detection and fetching without a network. The detection tests compare strings
 * only; the others call Get on a repository, folder or archive built below the test's root and
 * read the files that arrive. MakeTarGz writes archives from lists of Entry values, including ones
 * that unpacking must refuse. Cases that share a test use separate destinations, so one cannot
 * pass on files left by another.
 */
#include "lib/getter/getter.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <type_traits>

#include "lib/getter/getter_test.h"
#include "lib/os/file.h"
#include "lib/os/process.h"
#include "testing/status_matchers.h"
#include "testing/temp_dir.h"

namespace tq::getter {
namespace {

namespace fs = std::filesystem;

using gettertest::GetterTest;
using gettertest::HaveGit;
using gettertest::MakeRepo;
using gettertest::Slurp;
using gettertest::Write;

TEST(GetterDetect, DetectorsInOrder) {
  struct Case {
    std::string src, want;
  };
  // The short forms show where an address is cut: in "github.com/acme/repo/modules/x" the first
  // two segments name the repository and the rest becomes the subdirectory, just as if "//" had
  // been written. Sources with a forced getter or a scheme must come back unchanged.
  const std::vector<Case> cases = {
      {"github.com/acme/terraform-aws-vpc?ref=v1.0.0",
       "git::https://github.com/acme/terraform-aws-vpc.git?ref=v1.0.0"},
      {"github.com/acme/repo/modules/x?ref=v1",
       "git::https://github.com/acme/repo.git//modules/x?ref=v1"},
      {"github.com/acme/repo//modules/x", "git::https://github.com/acme/repo.git//modules/x"},
      {"gitlab.com/acme/repo", "git::https://gitlab.com/acme/repo.git"},
      {"git@github.com:acme/repo.git?ref=v2", "git::ssh://git@github.com/acme/repo.git?ref=v2"},
      {"bitbucket.org/acme/repo", "git::https://bitbucket.org/acme/repo.git"},
      {"storage.googleapis.com/bucket/mod.zip",
       "gcs::https://storage.googleapis.com/bucket/mod.zip"},
      {"acme.s3.amazonaws.com/mod.zip", "s3::https://acme.s3.amazonaws.com/mod.zip"},
      {"./modules/x", "file:///src/modules/x"},
      {"/abs/mod", "file:///abs/mod"},
      {"git::ssh://git@github.com/acme/repo?ref=v1", "git::ssh://git@github.com/acme/repo?ref=v1"},
      {"git::https://example.com/repo.git//sub?ref=v1",
       "git::https://example.com/repo.git//sub?ref=v1"},
      {"https://example.com/x.zip", "https://example.com/x.zip"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.src);
    // The directory "/src" matters only to "./modules/x", the one relative local path in the
    // table.
    TQ_ASSERT_OK_AND_ASSIGN(auto got, Detect(c.src, "/src"));
    EXPECT_EQ(got, c.want);
  }
  // An address with an owner but no repository is an error at once; it must not fall through to
  // the local file detector and become a path under /src.
  auto bad = Detect("github.com/acme", "/src");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Text(), "GitHub URLs should be github.com/username/repo");
  // A relative path has no base when the working directory is empty.
  EXPECT_FALSE(Detect("./x", "").ok());
}

TEST(GetterDetect, SubdirSplit) {
  EXPECT_EQ(SourceDirSubdir("git::https://h/r.git//a/b?ref=x"),
            std::make_pair(std::string("git::https://h/r.git?ref=x"), std::string("a/b")));
  EXPECT_EQ(SourceDirSubdir("file:///p"), std::make_pair(std::string("file:///p"), std::string()));
}

TEST_F(GetterTest, GitTagsAndSubdirs) {
  if (!HaveGit()) GTEST_SKIP() << "git is not installed";
  std::string repo = MakeRepo(Root());
  struct Case {
    std::string name, src, file, want;
  };
  // The wanted contents tell the commits apart: v1.0.0 holds "# v1", while v1.1.0 and the default
  // branch hold "# v2". The subdirectory case joins both features, reading the child folder as it
  // was at v1.0.0.
  const std::vector<Case> cases = {
      {"tag", "git::file://" + repo + "?ref=v1.0.0", "main.tf", "# v1\n"},
      {"newer tag shallow", "git::file://" + repo + "?ref=v1.1.0&depth=1", "main.tf", "# v2\n"},
      {"default branch", "git::file://" + repo, "main.tf", "# v2\n"},
      {"subdir", "git::file://" + repo + "//modules/child?ref=v1.0.0", "child.tf", "# child v1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string dst = Dst(c.name);
    Request req{.src = c.src, .dst = dst, .pwd = Root().string()};
    TQ_ASSERT_OK(Get(req));
    EXPECT_EQ(Slurp(fs::path(dst) / c.file), c.want);
  }
  // Reads the destination the "subdir" case filled above: the folder's contents arrive, but the
  // repository's top-level main.tf must not.
  EXPECT_FALSE(fs::exists(fs::path(Dst("subdir")) / "main.tf"));

  // The reference exists, so git succeeds into the scratch directory and the error comes from the
  // later search for the folder.
  Request missing{.src = "git::file://" + repo + "//nope?ref=v1.0.0", .dst = Dst("missing")};
  auto r = Get(missing);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "subdir \"nope\" not found");

  // "v9" is well formed and passes the checks on the value, so the failure has to come from git
  // itself.
  Request bad_ref{.src = "git::file://" + repo + "?ref=v9", .dst = Dst("bad_ref")};
  r = Get(bad_ref);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().Text().find("error running git checkout"), std::string::npos);
}

TEST_F(GetterTest, LocalFilesAreCopied) {
  Write(Root() / "src/mod/main.tf", "# local\n");
  Write(Root() / "src/mod/nested/x.tf", "# nested\n");
  Request rel{.src = "./src/mod", .dst = Dst("rel"), .pwd = Root().string()};
  TQ_ASSERT_OK(Get(rel));
  EXPECT_EQ(Slurp(Root() / "rel/main.tf"), "# local\n");
  EXPECT_EQ(Slurp(Root() / "rel/nested/x.tf"), "# nested\n");
  // The source stays where it was: a copy, not a link.
  EXPECT_FALSE(fs::is_symlink(Root() / "rel"));

  // An absolute source needs no working directory. The contents of nested/ land at the top, as
  // sub/x.tf.
  Request sub{.src = (Root() / "src/mod").string() + "//nested", .dst = Dst("sub")};
  TQ_ASSERT_OK(Get(sub));
  EXPECT_EQ(Slurp(Root() / "sub/x.tf"), "# nested\n");

  // The subdirectory "../../" still starts with ".." once normalized, so it is refused before
  // anything is copied.
  Request escape{.src = (Root() / "src/mod").string() + "//../../", .dst = Dst("esc")};
  EXPECT_FALSE(Get(escape).ok());

  Request gone{.src = (Root() / "nope").string(), .dst = Dst("gone")};
  EXPECT_FALSE(Get(gone).ok());
}

// With `hardlink` set, `data` is the link target whatever `type` says, and the entry gets no
// content.
struct Entry {
  std::string name;
  unsigned type = AE_IFREG;
  std::string data;  // content, or the link target
  bool hardlink = false;
};

// Names and targets are written just as given, so "../evil.tf" reaches the unpacking code
// unchanged. It returns void because ASSERT_EQ needs that; a failed assertion leaves this helper
// but not the test that called it.
void MakeTarGz(const fs::path& path, const std::vector<Entry>& entries) {
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  ASSERT_EQ(archive_write_open_filename(a, path.string().c_str()), ARCHIVE_OK);
  for (const auto& e : entries) {
    archive_entry* en = archive_entry_new();
    archive_entry_set_pathname(en, e.name.c_str());
    archive_entry_set_filetype(en, e.type);
    archive_entry_set_perm(en, 0644);
    if (e.hardlink) {
      archive_entry_set_hardlink(en, e.data.c_str());
    } else if (e.type == AE_IFLNK) {
      archive_entry_set_symlink(en, e.data.c_str());
    } else if (e.type == AE_IFREG) {
      // The size goes into the header, which tar stores ahead of the content, so it has to be set
      // before the header is written.
      archive_entry_set_size(en, static_cast<la_int64_t>(e.data.size()));
    }
    archive_write_header(a, en);
    if (e.type == AE_IFREG && !e.hardlink) archive_write_data(a, e.data.data(), e.data.size());
    archive_entry_free(en);
  }
  archive_write_close(a);
  archive_write_free(a);
}

TEST_F(GetterTest, Archives) {
  // The native path character is wchar_t on Windows and char elsewhere, which tells the platforms
  // apart without a macro.
  constexpr bool kWindows = std::is_same_v<fs::path::value_type, wchar_t>;
  fs::path good = Root() / "good.tar.gz";
  std::vector<Entry> entries = {{"mod/", AE_IFDIR, ""}, {"mod/main.tf", AE_IFREG, "# archived\n"}};
  // Links need a privilege on Windows, and its C++ library copies none.
  if (!kWindows) entries.push_back({"mod/link.tf", AE_IFLNK, "main.tf"});
  MakeTarGz(good, entries);
  TQ_ASSERT_OK(Get(Request{.src = good.string(), .dst = Dst("good")}));
  EXPECT_EQ(Slurp(Root() / "good/mod/main.tf"), "# archived\n");
  if (!kWindows) {
    EXPECT_EQ(Slurp(Root() / "good/mod/link.tf"), "# archived\n");
  }

  // The archive is unpacked whole to scratch and only the contents of mod/ are copied, so main.tf
  // loses its folder.
  TQ_ASSERT_OK(Get(Request{.src = good.string() + "//mod", .dst = Dst("goodsub")}));
  EXPECT_EQ(Slurp(Root() / "goodsub/main.tf"), "# archived\n");

  struct Case {
    std::string name;
    std::vector<Entry> entries;
    std::string want;
  };
  // Targets count from the link's own folder: for "a/l", the first ".." of "../../etc/passwd"
  // reaches the destination and the second leaves it. The big entry holds 2048 bytes against the
  // limit of 1024 set below; the repeated letter packs far smaller than that, so only a count of
  // unpacked bytes can catch it.
  std::vector<Case> cases = {
      {"dotdot", {{"../evil.tf", AE_IFREG, "x"}}, "escapes the destination"},
      {"absolute", {{"/tmp/evil.tf", AE_IFREG, "x"}}, "escapes the destination"},
      {"symlink out", {{"a/l", AE_IFLNK, "../../etc/passwd"}}, "links outside"},
      {"absolute symlink", {{"l", AE_IFLNK, "/etc/passwd"}}, "links outside"},
      {"hardlink out", {{"h", AE_IFREG, "../../x", true}}, "links outside"},
      {"fifo", {{"f", AE_IFIFO, ""}}, "not a file, directory or link"},
      {"too big", {{"big", AE_IFREG, std::string(2048, 'x')}}, "unpacks to more than"},
  };
  // As text, "b/.." and "c/.." both reduce to ".". On disk b is the destination, so c is its
  // parent, e the parent of that, and main.tf would read a file two levels up.
  if (!kWindows) {
    // Each link passes as text; followed on disk, the chain climbs out.
    cases.push_back({"link chain",
                     {{"b", AE_IFLNK, "."},
                      {"c", AE_IFLNK, "b/.."},
                      {"e", AE_IFLNK, "c/.."},
                      {"main.tf", AE_IFLNK, "e/outside.tf"}},
                     "links outside"});
    // The text "b/../x" reduces to "x", but through the link b it names x beside the destination.
    cases.push_back({"hardlink through a chain",
                     {{"b", AE_IFLNK, "."}, {"h", AE_IFREG, "b/../x", true}},
                     "links outside"});
    // Here order matters: d does not exist when l is unpacked, and "d/x/../.." reduces to "." as
    // text. Once d links to ".", the same path goes through x in the destination and up to its
    // parent.
    cases.push_back({"link past a missing folder",
                     {{"l", AE_IFLNK, "d/x/../.."}, {"d", AE_IFLNK, "."}},
                     "links outside"});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path file = Root() / (c.name + ".tgz");
    MakeTarGz(file, c.entries);
    Request req{.src = file.string(), .dst = Dst("bad-" + c.name)};
    // The small limit holds for every case, but the others carry at most one byte, so they fail
    // for their own reason.
    req.limits.max_archive_bytes = 1024;
    auto r = Get(req);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().Text().find(c.want), std::string::npos) << r.error().Text();
  }
  EXPECT_FALSE(fs::exists("/tmp/evil.tf"));
  // Destinations sit directly below the root, so "../evil.tf" would land here.
  EXPECT_FALSE(fs::exists(Root() / "evil.tf"));

  // A backslash and a drive are path syntax only on Windows; elsewhere
  // these are plain names below the destination.
  int n = 0;
  // On Windows the last name goes into a and up twice, out of the destination; elsewhere it is one
  // file name with backslashes in it.
  for (std::string name : {"\\evil.tf", "C:evil.tf", "C:\\evil.tf", "a\\..\\..\\evil.tf"}) {
    SCOPED_TRACE(name);
    // Numbered, because the entry names hold characters that a Windows file name cannot.
    fs::path file = Root() / ("windows-" + std::to_string(++n) + ".tgz");
    MakeTarGz(file, {{name, AE_IFREG, "x"}});
    auto r = Get(Request{.src = file.string(), .dst = Dst("win-" + std::to_string(n))});
    if (kWindows) {
      ASSERT_FALSE(r.ok());
      EXPECT_NE(r.error().Text().find("escapes the destination"), std::string::npos)
          << r.error().Text();
    } else {
      TQ_EXPECT_OK(r);
    }
  }
  EXPECT_FALSE(fs::exists(Root() / "evil.tf"));
}

}  // namespace
}  // namespace tq::getter
