/*
 * Runs the typed client against a loopback server and checks the requests it sends as well as the
 * objects it fills. A small Widget kind stands for any namespaced resource. The fixture connects
 * client, server and a fake clock, so retry delays are recorded and not waited for. Tests either
 * queue answers for a given method and path or set a fallback that answers the rest, then read
 * back the recorded requests.
 */
#include "pkg/client/tqclient.h"

#include <gtest/gtest.h>

#include "lib/base/clock.h"
#include "testing/fake_server.h"

namespace tq::client {
namespace {

namespace core = apis::core::v1alpha1;
using testing::Answer;
using testing::FakeServer;

struct WidgetSpec {
  std::string size;
  static constexpr auto kJsonFields = json::Fields{json::Opt("size", &WidgetSpec::size)};
};
struct WidgetList;
// The base takes both Widget and WidgetList as template arguments, so the list is declared ahead
// and defined after the item it holds.
struct Widget : core::Kind<Widget, WidgetList> {
  static constexpr core::KindInfo kInfo{"test.corvane.io", "v2beta1", "Widget", "widgets",
                                        core::kNamespaced};
  WidgetSpec spec;
  static constexpr auto kJsonFields = core::KindFields<Widget>(json::Req("spec", &Widget::spec));
};
struct WidgetList : core::KindList<WidgetList, Widget> {};

// Size is "L" by default, so a test can set another value and tell the caller's object from a
// server copy.
Widget MakeWidget(std::string ns, std::string name, int64_t generation, std::string rv) {
  Widget w;
  w.SetNamespace(std::move(ns));
  w.SetName(std::move(name));
  w.SetGeneration(generation);
  w.SetResourceVersion(std::move(rv));
  w.spec.size = "L";
  return w;
}

std::string Json(const Widget& w) { return *w.MarshalJSON(); }

// The body is empty, so the header is what marks this 409 as an object-modified conflict.
Answer Conflict() {
  Answer a = Answer::Json(409, "");
  a.headers.push_back({"x-tessary-objectmodified", "true"});
  return a;
}

// A new server, client and clock are made for each test, so recorded requests and sleeps do not
// carry over.
class TQClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = FakeServer::Start();
    ASSERT_TRUE(s.ok());
    server_ = std::move(*s);
    auto cfg = std::make_shared<config::Config>();
    // Profile, server and auth entry are all filed under the key "dev".
    cfg->current_profile = "dev";
    cfg->profiles["dev"] = config::Profile{"dev", "dev", ""};
    cfg->servers["dev"] = config::Server{server_->Url(), ""};
    config::AuthInfo a;
    a.token = "t";
    cfg->auth_infos["dev"] = a;
    tq_ = NewTQClient(*New(cfg));
    // The clock is a member because tests read its sleeps later. It is declared before the context
    // that uses it and so is destroyed after it.
    ctx_ = WithClock(Background(), clock_);
  }

  std::unique_ptr<FakeServer> server_;
  std::unique_ptr<TQClient> tq_;
  FakeClock clock_;
  Context ctx_;
};

TEST_F(TQClientTest, PathsAndQueries) {
  // Delete and the single Get receive a 200 with an empty body, which the client must accept as
  // success.
  server_->SetFallback([](const testing::RecordedRequest& r) {
    if (r.method == "POST") return Answer::Json(201, R"({"metadata":{"name":"made","uid":"u1"}})");
    if (r.path.ends_with("/widgets"))
      return Answer::Json(200, R"({"items":[{"metadata":{"name":"a"}}]})");
    return Answer::Json(200, "");
  });
  Widget in_ws = MakeWidget("ws-dev", "w1", 1, "");
  ASSERT_TRUE(tq_->Create(ctx_, in_ws).ok());
  // The name sent was "w1"; "made" comes from the answer, which has been written into the object.
  EXPECT_EQ(in_ws.GetName(), "made");
  Widget global = MakeWidget("", "g", 1, "");
  ASSERT_TRUE(tq_->Create(ctx_, global, CreateOptions{true}).ok());
  Widget plain_ns = MakeWidget("team", "d", 1, "");
  // The options are positional: dry_run, orphan, cascade, force. Just the last two are set, and
  // just those appear in the query.
  ASSERT_TRUE(tq_->Delete(ctx_, plain_ns, DeleteOptions{false, false, true, true}).ok());
  WidgetList all, in_dev;
  ASSERT_TRUE(tq_->List(ctx_, all).ok());
  ASSERT_EQ(all.items.size(), 1u);
  EXPECT_EQ(all.items[0].GetName(), "a");
  // List and Get take the workspace name "dev", while objects carry the namespace "ws-dev"; both
  // lead to workspaces/dev. The namespace "team" has no such prefix and is used as it is.
  ASSERT_TRUE(tq_->List(ctx_, in_dev, ListOptions{"dev"}).ok());
  Widget got;
  ASSERT_TRUE(tq_->Get(ctx_, ObjectKey{"dev", "w1"}, got).ok());

  auto reqs = server_->Requests();
  // The count must hold before the loop, which indexes the six expected entries by request number.
  ASSERT_EQ(reqs.size(), 6u);
  struct Want {
    std::string method, path, query;
  } want[] = {{"POST", "/api/v1alpha1/workspaces/dev/widgets", ""},
              {"POST", "/api/v1alpha1/widgets", "dryRun=All"},
              {"DELETE", "/api/v1alpha1/workspaces/team/widgets/d", "cascade=true&force=true"},
              {"GET", "/api/v1alpha1/widgets", ""},
              {"GET", "/api/v1alpha1/workspaces/dev/widgets", ""},
              {"GET", "/api/v1alpha1/workspaces/dev/widgets/w1", ""}};
  for (size_t i = 0; i < reqs.size(); ++i) {
    EXPECT_EQ(reqs[i].method, want[i].method) << i;
    EXPECT_EQ(reqs[i].path, want[i].path) << i;
    EXPECT_EQ(reqs[i].query, want[i].query) << i;
  }
  // The expected body is built from a new widget because in_ws was changed by the answer. The body
  // sent ends in a newline.
  EXPECT_EQ(reqs[0].body, Json(MakeWidget("ws-dev", "w1", 1, "")) + "\n");

  // RequestURI shows the path without sending anything, so these two requests do not count above.
  // It has no leading slash, and the one in "/whoami" is not doubled.
  RestInterface rr = tq_->ResourceRequest(ctx_, global);
  EXPECT_EQ(rr.RequestURI(), "api/v1alpha1/widgets");
  EXPECT_EQ(tq_->EndpointRequest(ctx_, "/whoami").RequestURI(), "api/v1alpha1/whoami");
}

TEST_F(TQClientTest, UpdateRetriesAConflictWithTheServerResourceVersion) {
  const std::string put = "/api/v1alpha1/workspaces/dev/widgets/w";
  // The two PUT answers are used in the order queued: first the conflict, then the success. The
  // GET in between supplies rv-9.
  server_->Enqueue("PUT", put, Conflict());
  server_->Enqueue("GET", put, Answer::Json(200, Json(MakeWidget("ws-dev", "w", 3, "rv-9"))));
  server_->Enqueue("PUT", put, Answer::Json(200, Json(MakeWidget("ws-dev", "w", 3, "rv-10"))));
  Widget w = MakeWidget("ws-dev", "w", 3, "rv-1");
  w.spec.size = "XL";
  auto r = tq_->Update(ctx_, w, UpdateOptions{false, false, true, true});
  ASSERT_TRUE(r.ok()) << r.error().Text();
  // The object went from rv-1 to rv-9 for the second PUT, then to rv-10 from its answer.
  EXPECT_EQ(w.GetResourceVersion(), "rv-10");
  auto reqs = server_->Requests();
  ASSERT_EQ(reqs.size(), 3u);
  // Update adds force before apply, so the query does not follow the order in which parameters are
  // added.
  EXPECT_EQ(reqs[0].query, "apply=true&force=true");
  EXPECT_EQ(reqs[1].method, "GET");
  Widget second;
  ASSERT_TRUE(second.UnmarshalJSON(reqs[2].body).ok());
  EXPECT_EQ(second.GetResourceVersion(), "rv-9");
  EXPECT_EQ(second.spec.size, "XL");  // the caller's change is kept
  // Two attempts need one wait of 100 ms; nothing is slept after the success.
  EXPECT_EQ(clock_.Sleeps(), (std::vector<Duration>{std::chrono::milliseconds(100)}));
}

// The request counts show where Update stops: one PUT without retries, a PUT and a GET when the
// generation moved on or the fetch fails, and three such pairs, 6 in all, when the conflict
// persists.
TEST_F(TQClientTest, UpdateConflictOutcomes) {
  const std::string put = "/api/v1alpha1/widgets/w";
  struct Case {
    std::string name;
    UpdateOptions opts;
    int64_t server_generation;
    bool fetch_fails;
    size_t requests;
    std::string error;
  } cases[] = {
      {"no retry", UpdateOptions{false, true, false, false}, 1, false, 1,
       "the object has been modified, please try again"},
      {"moved on", UpdateOptions{}, 2, false, 2, "the object has been modified, please try again"},
      {"persists", UpdateOptions{}, 1, false, 6, "the object has been modified, please try again"},
      {"fetch fails", UpdateOptions{}, 1, true, 2,
       "failed to retrieve updated version of the object after an object modified conflict: "
       "request denied, check permissions"},
  };
  for (const auto& c : cases) {
    server_->ClearRequests();
    // One fallback serves the whole case: PUT meets a conflict throughout, and GET returns the
    // chosen generation or a 403.
    server_->SetFallback([&](const testing::RecordedRequest& r) {
      if (r.method == "PUT") return Conflict();
      if (c.fetch_fails) return Answer::Json(403, "");
      return Answer::Json(200, Json(MakeWidget("", "w", c.server_generation, "rv-s")));
    });
    Widget w = MakeWidget("", "w", 1, "rv-1");
    auto r = tq_->Update(ctx_, w, c.opts);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().Text(), c.error) << c.name;
    EXPECT_EQ(server_->Requests().size(), c.requests) << c.name;
    // The fetch failure is left out because its error stems from the GET and not from the
    // conflict.
    if (c.name != "fetch fails") {
      ASSERT_NE(TopAPIError(r.error()), nullptr) << c.name;
      EXPECT_EQ(TopAPIError(r.error())->code, 409);
    }
  }

  // Cancelled before the first attempt, so no conflict has been stored and the cancellation error
  // itself is returned.
  Context cancelled = WithCancel(ctx_);
  cancelled.Cancel();
  Widget w = MakeWidget("", "w", 1, "");
  EXPECT_EQ(tq_->Update(cancelled, w).error().Text(), "operation has been cancelled");
}

}  // namespace
}  // namespace tq::client
