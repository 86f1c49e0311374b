/*
 * Drives the typed client through real reads, creates and lists against a fake API server, so the
 * checks cover the type information put on objects and the filtering of lists as a caller sees
 * them. The fixture starts the server, stores three Workspace objects and fills the connection
 * settings; the tests then build clients from those settings, with the process-wide registry or an
 * empty one. The last two tests stand apart from the fixture: one resolves list options without a
 * server, the other connects to an address where nothing is expected to answer.
 */
#include "pkg/schema/client.h"

#include <gtest/gtest.h>

#include "server/org/apis/org/v2beta1/types.h"
#include "testing/kube/api_server.h"

namespace tq::schema {
namespace {

namespace orgv = tq::apis::org::v2beta1;
namespace kubeutil = tq::utils::kubernetes;
using json::Value;
using testing::kube::FakeApiServer;

class TypedClientTest : public ::testing::Test {
 protected:
  // The address and certificate are read after the start because the running server supplies them.
  // A failed ASSERT here also keeps the test body from running.
  void SetUp() override {
    auto api = FakeApiServer::Start();
    ASSERT_TRUE(api) << api.error().Text();
    api_ = std::move(*api);
    api_->AddToken("tok", "admin");
    api_->AddKind({"org.corvane.io", "v2beta1", "Workspace", "workspaces", false, {}, true});
    for (const char* name : {"alpha", "beta", "gamma"}) {
      ASSERT_TRUE(api_->Put(Value{{"apiVersion", "org.corvane.io/v2beta1"},
                                  {"kind", "Workspace"},
                                  {"metadata", {{"name", name}}},
                                  {"spec", Value::object()}}));
    }
    rc_.host = api_->Url();
    rc_.ca_data = api_->Certificates().ca_pem;
    rc_.bearer_token = "tok";
  }

  // The client keeps a reference to the registry, so a registry passed in must outlive the client.
  // Different registries can be paired with the same server and stored objects.
  std::unique_ptr<TypedClient> Client(const Scheme& scheme = GetScheme()) {
    auto c = kube::Client::New(rc_);
    EXPECT_TRUE(c) << c.error().Text();
    return std::make_unique<TypedClient>(std::move(*c), scheme);
  }

  std::unique_ptr<FakeApiServer> api_;
  kube::RestConfig rc_;
};

TEST_F(TypedClientTest, TypeInformationIsKeptOrFilledIn) {
  auto client = Client();
  // Set type information survives a read whose answer says otherwise.
  orgv::Workspace w;
  // In these braces the kind comes first and the apiVersion second.
  w.GetObjectKind() = {"Workspace", "org.corvane.io/v2beta1"};
  ASSERT_TRUE(client->Get("", "alpha", w));
  EXPECT_EQ(w.GetName(), "alpha");
  EXPECT_EQ(w.GetObjectKind().api_version, "org.corvane.io/v2beta1");
  // None given: the registry's kind, after reads and writes alike.
  orgv::Workspace bare;
  bare.SetName("delta");
  ASSERT_TRUE(client->Create(bare));
  EXPECT_EQ(bare.GetObjectKind().kind, "Workspace");
  EXPECT_EQ(bare.GetObjectKind().api_version, "org.corvane.io/v2beta1");
  // Cleared so that the check after the failed read can't pass on what Create left behind.
  bare.GetObjectKind() = {};
  auto missing = client->Get("", "nope", bare);
  EXPECT_FALSE(missing);  // the call's own error, the kind still filled in
  EXPECT_EQ(bare.GetObjectKind().kind, "Workspace");

  // A registry without the kind leaves it empty and reports nothing more.
  Scheme empty;
  auto plain = Client(empty);
  orgv::Workspace unknown;
  ASSERT_TRUE(plain->Get("", "beta", unknown));
  EXPECT_EQ(unknown.GetName(), "beta");
  EXPECT_EQ(unknown.GetObjectKind(), kube::TypeMeta{});
  auto kind = GetGroupKindVersionForObject(empty, unknown);
  ASSERT_TRUE(kind);
  EXPECT_TRUE(kind->gvk.Empty());
  EXPECT_FALSE(kind->versioned);
  // The same object is registered in the process-wide registry, so the empty kind above comes from
  // the registry asked and not from the object.
  EXPECT_TRUE(IsObjectVersioned(GetScheme(), unknown));
}

TEST_F(TypedClientTest, FiltersKeepWhatEveryFilterAccepts) {
  auto client = Client();
  int second_calls = 0;
  kubeutil::WithFilters not_alpha({[](const core::Object& o) { return o.GetName() != "alpha"; },
                                   [&](const core::Object&) {
                                     ++second_calls;
                                     return true;
                                   }});
  orgv::WorkspaceList list;
  ASSERT_TRUE(client->List(list, {&not_alpha}));
  std::vector<std::string> names;
  for (const auto& item : list.GetItems()) names.push_back(item->GetName());
  EXPECT_EQ(names, (std::vector<std::string>{"beta", "gamma"}));
  // Three items are listed: alpha stops at the first filter, beta and gamma go on to the second,
  // which makes 2 calls.
  EXPECT_EQ(second_calls, 2);  // not asked about the item the first refused

  // The list still holds beta and gamma here; a length of 0 shows that a new call replaces the old
  // items.
  kubeutil::WithFilters none({[](const core::Object&) { return false; }});
  ASSERT_TRUE(client->List(list, {&none}));
  EXPECT_EQ(list.Len(), 0u);

  // A list that is no platform list takes no filters, even when read.
  kube::Unstructured raw;
  kube::GroupVersionKind gvk{"org.corvane.io", "v2beta1", "WorkspaceList"};
  auto refused = client->List(gvk, raw, {&none});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(),
            "custom filters are not supported for *unstructured.UnstructuredList as it doesn't "
            "implement corev1alpha1.ObjectList");
  ASSERT_TRUE(client->List(gvk, raw, {}));
  EXPECT_EQ(raw.Object()["items"].size(), 3u);
}

TEST(ListOptions, ResolveAppliesOnlyThePlatformsOptionsInOrder) {
  EXPECT_TRUE(kubeutil::ResolveListOptions({}).object_owner.empty());
  EXPECT_TRUE(kubeutil::ResolveListOptions({}).filters.empty());
  kubeutil::InNamespace ns("apps");
  kubeutil::WithObjectOwner first("first"), second("second");
  kubeutil::WithFilters f1({[](const core::Object&) { return true; }});
  kubeutil::WithFilters f2({[](const core::Object&) { return false; }});
  // The namespace option adds neither an owner nor a filter. A later owner replaces an earlier
  // one, while filters add up in argument order; their opposite answers below tell which is which.
  auto opts = kubeutil::ResolveListOptions({&ns, &first, &f1, &second, &f2});
  EXPECT_EQ(opts.object_owner, "second");
  ASSERT_EQ(opts.filters.size(), 2u);
  orgv::Workspace w;
  EXPECT_TRUE(opts.filters[0](w));
  EXPECT_FALSE(opts.filters[1](w));
}

TEST(TypedRuntimeClient, AnUnreachableServerFailsAtOnce) {
  kube::RestConfig rc;
  rc.host = "https://127.0.0.1:1";
  auto c = NewTypedRuntimeClient(rc);
  ASSERT_FALSE(c);
  // Searching backwards from position 0 makes this a prefix test, as the cause after the prefix
  // depends on the system.
  EXPECT_EQ(c.error().Text().rfind("failed to create mapper for client: ", 0), 0u)
      << c.error().Text();
}

}  // namespace
}  // namespace tq::schema
