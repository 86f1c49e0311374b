// The secrets key against a KMS on loopback that answers in pages (the
// emulator never pages), so that a key or alias past the first page shows.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string_view>

#include "lib/aws/client.h"
#include "lib/aws/credentials.h"
#include "lib/base/log.h"
#include "server/cloudinfra/clusters/apis/compute/v2beta1/cluster.h"
#include "server/cloudinfra/clusters/providers/eks/eks.h"
#include "server/cloudinfra/networks/apis/networking/v2beta1/clusternetwork.h"
#include "testing/fake_server.h"

namespace tq::server::cloudinfra::clusters::providers::eks {
namespace {

using JsonDoc = nlohmann::json;

// Runs the provider's key handling against an in-memory KMS and checks both the answers and the
// requests sent. A test fills the fake's keys and aliases, calls the provider, then reads back
// `calls`, the aliases and the last policy. The requests pass through the real AWS client, so the
// following of page markers and the mapping of error codes are exercised too. The fake keeps its
// state between calls, which lets a test run a deletion twice or move from creation to failure.
// DebugLines captures the log for the test of spans.
struct Key {
  std::string arn;
  std::string state = "Enabled";
  std::map<std::string, std::string> tags{};
};

// A KMS with keys and aliases listed two to a page.
class KmsFake {
 public:
  KmsFake() {
    server = testing::FakeServer::Start().value();
    // The handler holds `this`, so the fake must stay where it was built; the fixture keeps it as
    // a member.
    server->Handle("POST", "/", [this](const testing::RecordedRequest& r) { return Answer(r); });
  }
  std::vector<Key> keys;
  std::vector<std::pair<std::string, std::string>> aliases;  // name, target
  // Order and repeats are kept. An entry carries a key just when the request has a KeyId field;
  // alias changes name theirs TargetKeyId and are recorded by operation alone.
  std::vector<std::string> calls;                            // "Op" or "Op key"
  std::unique_ptr<testing::FakeServer> server;

 private:
  static testing::Answer Fail(std::string code, std::string message) {
    JsonDoc e = {{"__type", code}, {"message", message}};
    return testing::Answer::Json(400, e.dump());
  }
  template <class T, class F>
  static JsonDoc Page(const std::vector<T>& all, const JsonDoc& body, const char* key, F row) {
    // The marker is the index of the first row, as text. With three rows the first answer holds
    // rows 0 and 1 with NextMarker "2"; the second starts at 2, holds the last row, and is not
    // truncated because 2 + 2 < 3 is false.
    size_t from = body.contains("Marker") ? std::stoul(body["Marker"].get<std::string>()) : 0;
    JsonDoc out = {{key, JsonDoc::array()}};
    for (size_t i = from; i < all.size() && i < from + 2; ++i) out[key].push_back(row(all[i]));
    out["Truncated"] = from + 2 < all.size();
    if (from + 2 < all.size()) out["NextMarker"] = std::to_string(from + 2);
    return out;
  }
  // Takes a full ARN or just its last part, since the provider uses both: "c" and "arn:k/c" find
  // the same key. The pointer leads into `keys` and does not survive a push_back there.
  Key* Find(const std::string& id) {
    for (auto& k : keys) {
      if (k.arn == id || k.arn.ends_with("/" + id)) return &k;
    }
    return nullptr;
  }
  testing::Answer Answer(const testing::RecordedRequest& r) {
    // The operation comes from the target header: "TrentService.ListKeys" gives "ListKeys".
    std::string op = r.Header("X-Amz-Target").substr(std::string("TrentService.").size());
    JsonDoc body = JsonDoc::parse(r.body);
    std::string id = body.value("KeyId", "");
    calls.push_back(id.empty() ? op : op + " " + id);
    if (op == "ListAliases") {
      return testing::Answer::Json(
          200, Page(aliases, body, "Aliases", [](const auto& a) {
                 return JsonDoc{{"AliasName", a.first}, {"TargetKeyId", a.second}};
               }).dump());
    }
    if (op == "ListKeys") {
      return testing::Answer::Json(
          200, Page(keys, body, "Keys", [](const Key& k) {
                 return JsonDoc{{"KeyArn", k.arn}, {"KeyId", k.arn.substr(k.arn.rfind('/') + 1)}};
               }).dump());
    }
    if (op == "ListResourceTags") {
      Key* k = Find(id);
      if (!k) return Fail("NotFoundException", "no key");
      // A tag named "denied" on a key is the test's switch for a key whose tags may not be read.
      if (k->tags.contains("denied")) return Fail("AccessDeniedException", "not yours");
      JsonDoc tags = JsonDoc::array();
      for (const auto& [tk, tv] : k->tags) tags.push_back({{"TagKey", tk}, {"TagValue", tv}});
      return testing::Answer::Json(200, JsonDoc{{"Tags", tags}, {"Truncated", false}}.dump());
    }
    if (op == "DescribeKey") {
      Key* k = Find(id);
      if (!k) return Fail("NotFoundException", "no key");
      return testing::Answer::Json(
          200, JsonDoc{{"KeyMetadata", {{"Arn", k->arn}, {"KeyState", k->state}}}}.dump());
    }
    if (op == "ScheduleKeyDeletion") {
      Key* k = Find(id);
      if (!k) return Fail("NotFoundException", "no key");
      // Scheduling a key twice fails, so a deletion that did not leave out pending keys would meet
      // this error.
      if (k->state != "Enabled") return Fail("KMSInvalidStateException", "pending");
      k->state = "PendingDeletion";
      return testing::Answer::Json(200, JsonDoc{{"KeyId", k->arn}}.dump());
    }
    if (op == "CreateKey") {
      // The fault is answered before anything is stored, so a refused creation leaves no key
      // behind.
      if (!create_fault.empty())
        return Fail(create_fault,
                    "Policy contains a statement with one or more invalid principals.");
      // Numbered by the keys present: the first key in an empty fake ends in "key/new0".
      Key k{"arn:aws:kms:eu-west-2:1:key/new" + std::to_string(keys.size())};
      for (const auto& t : body.value("Tags", JsonDoc::array()))
        k.tags[t["TagKey"]] = t["TagValue"];
      keys.push_back(k);
      last_policy = body.value("Policy", "");
      return testing::Answer::Json(200, JsonDoc{{"KeyMetadata", {{"Arn", k.arn}}}}.dump());
    }
    std::string alias = body.value("AliasName", "");
    // Looked up once for the three alias operations below: creation fails when the alias is there,
    // update and deletion fail when it is not, which is what the provider's fallbacks depend on.
    auto it = std::find_if(aliases.begin(), aliases.end(),
                           [&](const auto& a) { return a.first == alias; });
    if (op == "CreateAlias") {
      if (it != aliases.end()) return Fail("AlreadyExistsException", "exists");
      aliases.emplace_back(alias, body["TargetKeyId"]);
      return testing::Answer::Json(200, "{}");
    }
    if (op == "UpdateAlias") {
      if (it == aliases.end()) return Fail("NotFoundException", "no alias");
      it->second = body["TargetKeyId"];
      return testing::Answer::Json(200, "{}");
    }
    if (op == "DeleteAlias") {
      if (it == aliases.end()) return Fail("NotFoundException", "Alias is not found.");
      aliases.erase(it);
      return testing::Answer::Json(200, "{}");
    }
    return Fail("UnknownOperationException", op);
  }

 public:
  // The policy of the latest successful CreateKey; later creations overwrite it.
  std::string last_policy;
  std::string create_fault;  // an error code CreateKey answers with
};

// The base logger's lines at debug level, for one test.
class DebugLines {
 public:
  // The base log output is shared beyond this test, so the level is saved first and put back by
  // the destructor.
  DebugLines() : saved_(BaseLogOutput()->Level()) {
    BaseLogOutput()->SetLevel(LogLevel::kDebug);
    BaseLogOutput()->SetWriter([this](std::string_view l) {
      std::lock_guard lock(mu_);
      lines_.emplace_back(l);
    });
  }
  ~DebugLines() {
    BaseLogOutput()->SetLevel(saved_);
    // The writer holds `this`; it has to be detached before the lines and the mutex are destroyed.
    BaseLogOutput()->SetWriter(nullptr);
  }
  // The lines of the span that hold every one of `parts`.
  int Count(const std::string& span, std::vector<std::string> parts) {
    std::lock_guard lock(mu_);
    // The closing space makes the name match whole: "span=eksProvider.ensureKMSKey " does not
    // match a line of ensureKMSKeyAlias, nor does deleteKMSKey match deleteKMSKeyAlias.
    parts.push_back("span=eksProvider." + span + " ");
    int n = 0;
    for (const auto& l : lines_) {
      // The added space lets the span's name match when it is the last thing on the line.
      std::string line = l + " ";
      bool all = true;
      for (const auto& p : parts) all = all && line.find(p) != std::string::npos;
      n += all;
    }
    return n;
  }

 private:
  LogLevel saved_;
  std::mutex mu_;
  std::vector<std::string> lines_;
};

// Members are destroyed in reverse order, so the provider goes before the cluster and network it
// points to and before the fake server its client calls.
class EksKmsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Gives the alias its name, "alias/prod-secrets", which the tests write out in full.
    cluster.spec.cloud_resource_name = "prod";
    cluster.spec.shared.region = "eu-west-2";
    // The provider derives the key tags from these labels; Ours() lists the outcome, cl1 for the
    // cluster and i1 for the instance.
    cluster.metadata.labels = {{"corvane.io/clusterid", "cl1"}, {"corvane.io/tessaryid", "i1"}};
    network.status.aws.emplace();
    Init("arn:aws:iam::1:role/installer");
  }
  // Returns void because ASSERT_TRUE needs it. Can be called again in a test to give the same
  // provider another role.
  void Init(std::string role_arn) {
    awslib::Config c;
    c.region = "eu-west-2";
    c.credentials = std::make_shared<awslib::StaticProvider>(awslib::Credentials{"AK", "SK"});
    std::string url = kms.server->Url();
    // Sends the client to the loopback server. Other variables looked up here read as unset, so
    // the environment of the machine does not leak in through it.
    c.env = [url](std::string_view k) -> std::optional<std::string> {
      if (k == "AWS_ENDPOINT_URL") return url;
      return std::nullopt;
    };
    // Without retries a failing answer is one request, which keeps the call counts exact.
    c.max_retries = 0;
    utils::cloud::aws::Session s;
    s.session = std::make_shared<awslib::Session>(awslib::Session::New(c));
    // The third value is the account ID that appears in the policy's root principal.
    s.credentials = utils::cloud::aws::Credentials{"SK", "AK", "111122223333"};
    s.role_arn = std::move(role_arn);
    ProviderOpts o;
    o.Network = &network;
    o.CloudSession = s;
    ASSERT_TRUE(p.Initialise(cluster, o).ok());
  }
  std::map<std::string, std::string> Ours() {
    return {{"tessary-cluster", "cl1"}, {"tessary-instance", "i1"}};
  }
  // Compares whole entries: "DescribeKey" would not count "DescribeKey c".
  int Count(const std::string& call) {
    return static_cast<int>(std::count(kms.calls.begin(), kms.calls.end(), call));
  }

  KmsFake kms;
  compute::Cluster cluster;
  networking::ClusterNetwork network;
  eksProvider p;
  observe::NoopObserver observer;
};

TEST_F(EksKmsTest, AliasOnPageTwoIsFoundAndNoKeyMade) {
  kms.keys = {{"arn:k/a"}, {"arn:k/b"}, {"arn:k/c"}};
  // With two aliases to a page the wanted one is third, hence the two ListAliases calls expected
  // below. A client that stopped at the first page would create a key.
  kms.aliases = {{"alias/one", "a"}, {"alias/two", "b"}, {"alias/prod-secrets", "c"}};
  auto key = p.ensureKMSKey(Background(), "arn:role", observer);
  ASSERT_TRUE(key.ok()) << key.error().Text();
  // The alias's target comes back as it was listed, not turned into the ARN "arn:k/c".
  EXPECT_EQ(*key, "c");
  EXPECT_EQ(Count("ListAliases"), 2);
  EXPECT_EQ(Count("CreateKey"), 0);
}

TEST_F(EksKmsTest, TaggedKeyOnPageTwoIsUsedAndTheStaleAliasRepointed) {
  // The first page holds a key of another cluster and one whose tags are refused. The scan has to
  // get past both to reach "ours", third in the list.
  kms.keys = {{"arn:k/foreign", "Enabled", {{"tessary-cluster", "other"}}},
              {"arn:k/denied", "Enabled", {{"denied", "x"}}},
              {"arn:k/ours", "Enabled", Ours()}};
  kms.aliases = {{"alias/prod-secrets", "old"}};
  // Carries the right tags but is disabled, so it is rejected twice: as the alias's target and as
  // a tag match.
  kms.keys.push_back({"arn:k/old", "Disabled", Ours()});
  auto key = p.ensureKMSKey(Background(), "arn:role", observer);
  ASSERT_TRUE(key.ok()) << key.error().Text();
  EXPECT_EQ(*key, "arn:k/ours");
  EXPECT_EQ(Count("CreateKey"), 0);
  // CreateAlias is tried first and answered with AlreadyExistsException; the update follows and
  // moves the alias from "old" to the enabled key.
  EXPECT_EQ(Count("UpdateAlias"), 1);
  EXPECT_EQ(kms.aliases.front().second, "arn:k/ours");
}

TEST_F(EksKmsTest, DeletionSchedulesOnlyThisClustersKeysAndASecondRunSucceeds) {
  // "foreign" shares the instance tag but not the cluster's, so one matching tag must not be
  // enough. "ours-too" has an extra tag and must still be selected.
  kms.keys = {
      {"arn:k/foreign", "Enabled", {{"tessary-cluster", "other"}, {"tessary-instance", "i1"}}},
      {"arn:k/untagged"},
      {"arn:k/ours", "Enabled", Ours()},
      {"arn:k/ours-too", "Enabled", [&] {
         auto t = Ours();
         t["extra"] = "x";
         return t;
       }()}};
  kms.aliases = {{"alias/prod-secrets", "arn:k/ours"}};
  ASSERT_TRUE(p.deleteKMSKeys(Background()).ok());
  EXPECT_EQ(Count("ScheduleKeyDeletion arn:k/ours"), 1);
  EXPECT_EQ(Count("ScheduleKeyDeletion arn:k/ours-too"), 1);
  EXPECT_EQ(
      Count("ScheduleKeyDeletion arn:k/foreign") + Count("ScheduleKeyDeletion arn:k/untagged"), 0);
  EXPECT_TRUE(kms.aliases.empty());
  // Nothing is left: the alias's not-found answer is the goal reached.
  kms.calls.clear();
  // Both keys are now PendingDeletion and drop out of the search, so nothing is scheduled;
  // DeleteAlias is still sent once and gets NotFoundException.
  auto again = p.deleteKMSKeys(Background());
  EXPECT_TRUE(again.ok()) << again.error().Text();
  EXPECT_EQ(Count("DeleteAlias"), 1);
}

TEST_F(EksKmsTest, WithoutIdentityLabelsNoKeyIsSelected) {
  // The provider points to this cluster object, so the change takes effect without another Init.
  cluster.metadata.labels.clear();
  kms.keys = {{"arn:k/a"}, {"arn:k/b"}};
  auto keys = p.findKMSKeys(Background());
  ASSERT_TRUE(keys.ok());
  EXPECT_TRUE(keys->empty());
  ASSERT_TRUE(p.deleteKMSKeys(Background()).ok());
  // Asks for the absence of requests, not just for success: deletion also succeeds when it has
  // scheduled something.
  EXPECT_EQ(Count("ScheduleKeyDeletion arn:k/a") + Count("ScheduleKeyDeletion arn:k/b"), 0);
}

TEST_F(EksKmsTest, NewKeyPolicyNamesAnAdminOnlyWhenThereIsOne) {
  // The fake is empty, so neither alias nor tags lead to a key and the creation path runs.
  auto key = p.ensureKMSKey(Background(), "arn:aws:iam::1:role/prod-eks-cluster", observer);
  ASSERT_TRUE(key.ok()) << key.error().Text();
  auto policy = JsonDoc::parse(kms.last_policy);
  std::vector<std::string> sids;
  for (const auto& s : policy["Statement"]) sids.push_back(s["Sid"]);
  // The order counts too, because the checks below take the statements by index.
  EXPECT_EQ(sids, (std::vector<std::string>{"TessaryKeyUsage", "KeyAdmin", "RootKeyAdmin"}));
  EXPECT_EQ(policy["Statement"][0]["Principal"]["AWS"], "arn:aws:iam::1:role/prod-eks-cluster");
  EXPECT_EQ(policy["Statement"][2]["Principal"]["AWS"], "arn:aws:iam::111122223333:root");
  // A new key gets its alias in the same call, and the alias points to the returned ARN.
  EXPECT_EQ(kms.aliases,
            (std::vector<std::pair<std::string, std::string>>{{"alias/prod-secrets", *key}}));

  Init("");
  // With the first key or its alias still there, no key would be created and `last_policy` would
  // hold the earlier policy.
  kms.keys.clear();
  kms.aliases.clear();
  ASSERT_TRUE(p.ensureKMSKey(Background(), "arn:role", observer).ok());
  policy = JsonDoc::parse(kms.last_policy);
  sids.clear();
  for (const auto& s : policy["Statement"]) sids.push_back(s["Sid"]);
  // With an empty role the KeyAdmin statement is left out as a whole, not written with an empty
  // principal.
  EXPECT_EQ(sids, (std::vector<std::string>{"TessaryKeyUsage", "RootKeyAdmin"}));
}

// Each operation's span is a debug line of the context logger named as
// the span, with the key's policy, ARN and alias as fields.
TEST_F(EksKmsTest, SpansAndTheirAttributesGoToTheContextLogger) {
  // Built before the calls so that their lines are captured.
  DebugLines log;
  auto key = p.ensureKMSKey(Background(), "arn:aws:iam::1:role/prod-eks-cluster", observer);
  ASSERT_TRUE(key.ok()) << key.error().Text();
  EXPECT_GE(log.Count("createKMSKey", {"aws.kms.key.policy=", "TessaryKeyUsage"}), 1);
  // At least one, not exactly one: the line that sets an attribute carries it, and so does the
  // line that ends the span.
  EXPECT_GE(log.Count("createKMSKey", {"aws.kms.key.arn=" + *key}), 1);
  EXPECT_GE(log.Count("ensureKMSKeyAlias",
                      {"aws.kms.key.arn=" + *key, "aws.kms.key.alias=alias/prod-secrets"}),
            1);
  for (const char* span :
       {"ensureKMSKey", "getKMSKeyFromAlias", "findKMSKeys", "createKMSKey", "ensureKMSKeyAlias"}) {
    // Each of these spans runs once in a creation; the exact count also shows that ensureKMSKey is
    // not mixed up with ensureKMSKeyAlias.
    EXPECT_EQ(log.Count(span, {"span ended"}), 1) << span;
    EXPECT_EQ(log.Count(span, {"span failed"}), 0) << span;
  }

  // A principal the key service does not know yet leaves the key's own
  // span unmarked; the span around it fails.
  kms.keys.clear();
  kms.aliases.clear();
  // With no key and no alias left, the next call has to reach CreateKey and meets this fault.
  kms.create_fault = "MalformedPolicyDocumentException";
  ASSERT_FALSE(p.ensureKMSKey(Background(), "arn:new-role", observer).ok());
  EXPECT_EQ(log.Count("createKMSKey", {"span failed"}), 0);
  // The text of the inner error reaches the outer span's line, so the cause can still be read
  // there although createKMSKey ends unmarked.
  EXPECT_EQ(log.Count("ensureKMSKey", {"span failed", "invalid principals"}), 1);

  // Deletion sends no CreateKey, so the fault set above can stay in place.
  kms.keys = {{"arn:k/ours", "Enabled", Ours()}};
  kms.aliases = {{"alias/prod-secrets", "arn:k/ours"}};
  ASSERT_TRUE(p.deleteKMSKeys(Background()).ok());
  EXPECT_EQ(log.Count("deleteKMSKey", {"span ended"}), 1);
  EXPECT_GE(log.Count("deleteKMSKeyAlias", {"aws.kms.key.alias=alias/prod-secrets"}), 1);
}

}  // namespace
}  // namespace tq::server::cloudinfra::clusters::providers::eks
