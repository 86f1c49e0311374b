// Large listings with the built tq: the answer is checked while it arrives,
// and what is printed is what a check after the last byte would allow.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <string>
#include <vector>

#include "testing/raw_server.h"
#include "testing/run_tq.h"
#include "testing/status_matchers.h"
#include "testing/temp_dir.h"

namespace tq::testing {
namespace {

// About 2 MB of clusters, well past the size from which the check runs
// beside the transfer.
std::string BigList() {
  // Compact JSON, since the tests compare tq's output with it byte for byte. Items are c0 to
  // c3999, and i == 0 gets no leading comma. Escapes, negatives, exponents and literals put each
  // kind of JSON value in every item.
  std::string s = R"({"apiVersion":"compute.corvane.io/v2beta1","kind":"ClusterList","items":[)";
  for (int i = 0; i < 4000; ++i) {
    if (i > 0) s += ',';
    const std::string n = std::to_string(i);
    s +=
        R"({"apiVersion":"compute.corvane.io/v2beta1","kind":"Cluster","metadata":{"name":"c)" + n +
        R"(","namespace":"ws-dev","annotations":{"corvane.io/uniqueName":"dev-c)" + n +
        R"(","note":"line one\nline two \u00e9 \"quoted\""}},"spec":{"kind":"EKS","plan":"p",)" +
        R"("provider":{"name":"aws","kind":"EKSCredentials"},"nodes":[1,-2.5,3e2,true,false,null],)" +
        R"("allocation":{"type":"none"}},"status":{"status":"Success","message":")" +
        std::string(300, 'm') + R"("}})";
  }
  return s + "]}";
}

// Content-Length is taken from the body as given, so a truncated body is still a complete HTTP
// response and only its JSON is wrong. A status other than 200 gets the 429 reason phrase.
std::string RawAnswer(int status, const std::string& body) {
  return "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Too Many Requests") +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

class LargeListingE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    TQ_ASSERT_OK_AND_ASSIGN(auto dir, TempDir::Create("tq-large"));
    dir_ = std::make_unique<TempDir>(std::move(dir));
  }

  // Rewrites the config on each call because every server has its own URL. It uses EXPECT since a
  // fatal gtest assertion needs a void function; if tq can't be run, the caller gets a default
  // RunResult.
  RunResult Get(RawServer& server, std::vector<std::string> extra) {
    const std::string config = dir_->Path() + "/config";
    // The unnamed stream closes at the end of this statement, so the file is complete before tq
    // reads it.
    std::ofstream(config) << "users:\n  local:\n    token: t\ncurrent-profile: local\n"
                          << "profiles:\n  local:\n    user: local\n    server: local\n"
                          << "    workspace: dev\nservers:\n  local:\n    server: " << server.Url()
                          << "\nversion: v2.3.2\n";
    RunOptions o;
    o.args = {"get", "clusters", "-w", "dev"};
    o.args.insert(o.args.end(), extra.begin(), extra.end());
    o.config = config;
    auto r = RunTq(std::move(o));
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().Text());
    return r.ok() ? *r : RunResult{};
  }

  std::unique_ptr<TempDir> dir_;
};

TEST_F(LargeListingE2E, PrintedOnlyWhenTheWholeAnswerIsJson) {
  const std::string good = BigList();
  struct Case {
    std::string name, body;
    bool valid;
  };
  std::vector<Case> cases = {{"whole", good, true}};
  // Overwrites as many bytes as it inserts, so the body keeps its length and only the content
  // differs.
  auto edited = [&](size_t at, std::string_view with) {
    std::string b = good;
    b.replace(at, with.size(), with);
    return b;
  };
  cases.push_back({"broken near the start", edited(300, "\x01"), false});
  // This byte has to fall outside a string, as a brace inside one is still valid JSON. Changing
  // the item text in BigList moves it.
  cases.push_back({"broken in the middle", edited(good.size() / 2, "}"), false});
  // Everything before the closing brace is valid, so output printed before the last byte was
  // checked would show up here.
  cases.push_back({"broken at the last byte", edited(good.size() - 1, "]"), false});
  cases.push_back({"cut short", good.substr(0, good.size() - 2), false});
  cases.push_back({"trailing garbage", good + " x", false});
  // Whitespace after the value is legal JSON, and the json output must repeat these two bytes as
  // well.
  cases.push_back({"trailing space", good + " \n", true});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TQ_ASSERT_OK_AND_ASSIGN(auto server, RawServer::Start(RawAnswer(200, c.body)));
    auto json = Get(*server, {"-o", "json"});
    auto table = Get(*server, {});
    if (c.valid) {
      EXPECT_EQ(json.exit_code, 0) << json.err;
      EXPECT_EQ(json.out, c.body);
      EXPECT_EQ(table.exit_code, 0) << table.err;
      // 4000 clusters and one header line.
      EXPECT_EQ(std::count(table.out.begin(), table.out.end(), '\n'), 4001);
    } else {
      // Both formats must hold back all output; a partial table is as wrong as partial JSON.
      for (const RunResult* r : {&json, &table}) {
        EXPECT_EQ(r->exit_code, 1);
        EXPECT_NE(r->err.find("invalid resource json"), std::string::npos) << r->err;
        EXPECT_EQ(r->out, "");
      }
    }
  }
}

// A retried request's first answer is not the one judged.
TEST_F(LargeListingE2E, TheAnswerAfterARetryIsTheOneChecked) {
  const std::string good = BigList();
  for (bool second_valid : {true, false}) {
    SCOPED_TRACE(second_valid);
    std::atomic<int> n{0};
    // 1 MiB of open braces is invalid JSON. If it reached the check, the run with a valid second
    // answer would fail.
    const std::string garbage(1 << 20, '{');
    const std::string second = second_valid ? good : good.substr(0, good.size() / 2);
    // The lambda refers to n, garbage and second, so they are declared before the server and
    // outlive it. n++ yields 0 for the first request, which gets the 429; later ones get the 200.
    TQ_ASSERT_OK_AND_ASSIGN(auto server, RawServer::Start([&](const std::string&) {
                              return n++ == 0 ? RawAnswer(429, garbage) : RawAnswer(200, second);
                            }));
    auto r = Get(*server, {"-o", "json"});
    // Two requests in both runs: the 429 is retried, an invalid 200 is not.
    EXPECT_EQ(n.load(), 2);
    if (second_valid) {
      EXPECT_EQ(r.exit_code, 0) << r.err;
      EXPECT_EQ(r.out, good);
    } else {
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_NE(r.err.find("invalid resource json"), std::string::npos) << r.err;
    }
  }
}

}  // namespace
}  // namespace tq::testing
