// The AWS layer against botocore (Debian's python3-botocore), when present:
// the committed signing table is regenerated and must match, and every
// credential-chain scenario resolves as botocore resolves it.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "lib/os/process.h"
#include "testing/aws_oracle_cases.h"

namespace tq::aws {
namespace {

// Runs Python scripts as child processes and compares their JSON output with what this library
// computes for the same cases. Both tests are skipped when botocore cannot be imported, but after
// that check a script that fails also fails its test. The first covers request signing, the second
// credential resolution.
constexpr char kPython[] = "/usr/bin/python3";

bool HaveBotocore() {
  os::Command c;
  c.argv = {kPython, "-c", "import botocore"};
  c.capture_stdout = c.capture_stderr = true;
  auto r = os::Run(c);
  // A process that could not be run and an import that failed both count as absent.
  return r && r->Success();
}

std::string Script(const char* name) {
  return std::string(TQ_SOURCE_DIR) + "/lib/aws/testdata/" + name;
}

TEST(BotocoreOracle, SigningTableIsCurrentAndMatched) {
  if (!HaveBotocore()) GTEST_SKIP() << "python3-botocore is not installed";
  os::Command c;
  c.argv = {kPython, Script("gen_sigv4.py")};
  c.capture_stdout = c.capture_stderr = true;
  auto r = os::Run(c);
  ASSERT_TRUE(r && r->Success()) << (r ? r->err : r.error().Text());
  std::ifstream in(Script("sigv4.json"));
  std::stringstream committed;
  committed << in.rdbuf();
  auto fresh = nlohmann::json::parse(r->out);
  EXPECT_EQ(fresh, nlohmann::json::parse(committed.str())) << "regenerate testdata/sigv4.json";
  // The rows come from the fresh run, and EXPECT_EQ does not end the test, so the signer is still
  // checked when the committed table differs.
  for (const auto& row : fresh) EXPECT_EQ(testcases::SignRow(row), row["expect"]) << row["name"];
}

TEST(BotocoreOracle, CredentialChainResolvesAsBotocore) {
  if (!HaveBotocore()) GTEST_SKIP() << "python3-botocore is not installed";
  for (const auto& c : testcases::ChainCases()) {
    if (!c.botocore) continue;
    testcases::ChainWorld w(c);
    nlohmann::json env = w.env;
    // Added to a copy, so ResolveHere below still works from the scenario's own environment.
    env["PATH"] = "/usr/bin:/bin";
    os::Command cmd;
    cmd.argv = {kPython, Script("resolve_credentials.py")};
    cmd.stdin_data = nlohmann::json{{"env", env}}.dump();
    cmd.capture_stdout = cmd.capture_stderr = true;
    auto r = os::Run(cmd);
    ASSERT_TRUE(r && r->Success()) << c.name << ": " << (r ? r->err : r.error().Text());
    EXPECT_EQ(testcases::ResolveHere(w), nlohmann::json::parse(r->out)) << c.name;
  }
}

}  // namespace
}  // namespace tq::aws
