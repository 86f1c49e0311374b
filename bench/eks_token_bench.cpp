// EKS bearer tokens: one token from static credentials (presigning and
// encoding, nothing sent), and one read of the credential cache file under
// its shared lock (stat, lock, read, parse, unlock).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "aws-iam-authenticator/pkg/token/filecache.h"
#include "aws-iam-authenticator/pkg/token/token.h"
#include "lib/aws/client.h"
#include "lib/aws/credentials.h"
#include "lib/aws/iam.h"

namespace {

using namespace tq;
namespace token = tq::authenticator::token;

// Times two ways to obtain EKS credentials: signing a token with fixed keys, and reading one
// cluster's entry from a cache file. StaticSession answers every environment lookup with nothing,
// so the machine's own AWS variables don't reach the session through it. BM_CachedReadUnderLock
// writes its file first, names it through a made-up environment, and removes the directory after
// the loop.
std::shared_ptr<aws::Session> StaticSession() {
  aws::Config c;
  c.region = "eu-west-2";
  c.credentials = std::make_shared<aws::StaticProvider>(
      aws::Credentials{"AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "token"});
  c.env = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
  return std::make_shared<aws::Session>(aws::Session::New(c));
}

void BM_GetWithSTS(benchmark::State& state) {
  auto gen = token::NewGenerator(false, false);
  aws::STS sts(StaticSession());
  for (auto _ : state) {
    auto t = gen->GetWithSTS(Background(), "my-cluster", sts);
    if (!t) state.SkipWithError("token failed");
    benchmark::DoNotOptimize(t);
  }
}
BENCHMARK(BM_GetWithSTS)->Unit(benchmark::kMicrosecond);

void BM_CachedReadUnderLock(benchmark::State& state) {
  std::string dir = (std::filesystem::temp_directory_path() / "tq-eks-token-bench").string();
  std::filesystem::create_directories(dir);
  std::string path = dir + "/credentials.yaml";
  token::cacheFile file;
  // A file with a few clusters' entries, as a user with several has.
  for (int i = 0; i < 8; ++i) {
    token::cachedCredential c;
    c.Credential = {"AK" + std::to_string(i), "secret", "session-token", {}, "AssumeRoleProvider"};
    // An hour ahead, so the entries stay valid while the benchmark runs.
    c.Expiration = std::chrono::system_clock::now() + std::chrono::hours(1);
    file.Put({"cluster-" + std::to_string(i), "default", "arn:aws:iam::1:role/r"}, c);
  }
  {
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before its permissions change and the first read.
    std::ofstream(path) << token::EncodeCacheFile(file).value();
    std::filesystem::permissions(
        path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }
  std::ostringstream quiet;
  token::CacheEnvironment env;
  env.env = [path](std::string_view k) -> std::optional<std::string> {
    if (k == "AWS_IAM_AUTHENTICATOR_CACHE_FILE") return path;
    return std::nullopt;
  };
  // The environment keeps a pointer, so quiet must outlive it.
  env.err = &quiet;
  auto under = std::make_shared<aws::StaticProvider>(aws::Credentials{"A", "S"});
  for (auto _ : state) {
    // A new provider per iteration makes each one go back to the file. The cluster, the profile
    // and the role must equal a key stored above, here the entry with i = 3.
    auto p = token::NewFileCacheProvider(Background(), "cluster-3", "default",
                                         "arn:aws:iam::1:role/r", under, env);
    if (!p || (*p)->IsExpired()) state.SkipWithError("cache read failed");
    benchmark::DoNotOptimize(p);
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_CachedReadUnderLock)->Unit(benchmark::kMicrosecond);

}  // namespace
