#include "lib/http/redact.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <vector>

namespace tq::http {
namespace {

TEST(RedactTest, SecretNames) {
  for (const char* name : {"Authorization",
                           "token",
                           "id-token",
                           "refresh-token",
                           "access_token",
                           "password",
                           "client_secret",
                           "clientSecret",
                           "privateKey",
                           "private_key",
                           "credentialsInputData",
                           "X-Auth-Token",
                           "Cookie",
                           "secretAccessKey",
                           "kubeconfig",
                           "kubeconfigs",
                           "credentials",
                           "passphrase",
                           "key",
                           "auth",
                           "bearer",
                           "SessionToken",
                           "X-Amz-Security-Token",
                           "MasterUserPassword",
                           "privateKeyData"}) {
    EXPECT_TRUE(IsSecretName(name)) << name;
  }
  for (const char* name :
       {"name", "username", "token-endpoint-url", "kind", "email", "X-Client-Version",
        "Content-Type", "secretName", "publicKey", "AccessKeyId", "author", ""}) {
    EXPECT_FALSE(IsSecretName(name)) << name;
  }
}

TEST(RedactTest, HeadersKeepSchemeAndOtherFields) {
  Headers h{{"authorization", "Bearer abc.def.ghi"},
            {"X-Api-Key", "k1"},
            {"Content-Type", "application/json"}};
  Headers r = RedactHeaders(h);
  EXPECT_EQ(r.Value("Authorization"), "Bearer [REDACTED]");
  EXPECT_EQ(r.Value("x-api-key"), "[REDACTED]");
  EXPECT_EQ(r.Value("content-type"), "application/json");
}

TEST(RedactTest, JsonBodies) {
  const std::string body = R"({
    "username": "ann",
    "password": "hunter2",
    "IssuedToken": {"token": "t1", "refresh-token": "r1", "expires": 5},
    "items": [{"spec": {"clientSecret": "cs", "credentialsInputData": {"a": "b"}}}],
    "key": "-----BEGIN RSA PRIVATE KEY-----\nMIIB\n-----END RSA PRIVATE KEY-----\n",
    "cert": "-----BEGIN CERTIFICATE-----\nMIIC\n-----END CERTIFICATE-----\n"
  })";
  auto out = nlohmann::json::parse(RedactBody(body));
  EXPECT_EQ(out["username"], "ann");
  EXPECT_EQ(out["password"], "[REDACTED]");
  EXPECT_EQ(out["IssuedToken"]["token"], "[REDACTED]");
  EXPECT_EQ(out["IssuedToken"]["refresh-token"], "[REDACTED]");
  EXPECT_EQ(out["IssuedToken"]["expires"], 5);
  EXPECT_EQ(out["items"][0]["spec"]["clientSecret"], "[REDACTED]");
  EXPECT_EQ(out["items"][0]["spec"]["credentialsInputData"]["a"], "[REDACTED]");
  EXPECT_EQ(out["key"], "[REDACTED]");
  EXPECT_NE(out["cert"].get<std::string>().find("MIIC"), std::string::npos);
}

TEST(RedactTest, SecretObjectsLoseTheirData) {
  const std::string body =
      R"({"kind":"Secret","metadata":{"name":"s"},"data":{"a":"c2VjcmV0"},"stringData":{"b":"x"}})";
  auto out = nlohmann::json::parse(RedactBody(body));
  EXPECT_EQ(out["data"]["a"], "[REDACTED]");
  EXPECT_EQ(out["stringData"]["b"], "[REDACTED]");
  EXPECT_EQ(out["metadata"]["name"], "s");
  // A "data" field of another kind stays.
  auto cm = nlohmann::json::parse(RedactBody(R"({"kind":"ConfigMap","data":{"a":"1"}})"));
  EXPECT_EQ(cm["data"]["a"], "1");
}

TEST(RedactTest, FormsTextAndUrls) {
  EXPECT_EQ(
      RedactBody("client_id=c&client_secret=s&grant_type=refresh_token&refresh_token=r"),
      "client_id=c&client_secret=[REDACTED]&grant_type=refresh_token&refresh_token=[REDACTED]");
  EXPECT_EQ(RedactBody("plain text"), "plain text");
  EXPECT_EQ(RedactBody("a -----BEGIN PRIVATE KEY-----\nx\n-----END PRIVATE KEY----- b"),
            "a [REDACTED] b");
  // A key block cut short loses everything after its start.
  EXPECT_EQ(RedactBody("a -----BEGIN EC PRIVATE KEY-----\nxyz"), "a [REDACTED]");
  EXPECT_EQ(RedactUrl("https://u:p@h:1/x?token=t&a=1#f"),
            "https://[REDACTED]@h:1/x?token=[REDACTED]&a=1#f");
  EXPECT_EQ(RedactUrl("http://h/api/v1alpha1/exchange?ttl=30m0s"),
            "http://h/api/v1alpha1/exchange?ttl=30m0s");
}

}  // namespace
}  // namespace tq::http

namespace tq::http {
namespace {

constexpr std::string_view kPlanted = "PLANTED-s3cr3t-Zq9";

struct LeakCase {
  const char* name;
  std::string body;
  std::string content_type;
  std::string url;
};

// Each body carries the planted secret in one of the forms a server or a
// cloud layer sends; none may survive.
std::vector<LeakCase> LeakCases() {
  const std::string p(kPlanted);
  const std::string jwt = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJ4In0." + p;
  return {
      {"kubeconfig", R"({"spec":{"kubeconfig":")" + p + R"("}})", "", ""},
      {"credentials object", R"({"credentials":{"clientId":"c","tenant":")" + p + R"("}})", "", ""},
      {"cluster credentials list",
       R"({"kubeconfigs":[{"name":"clusterAdmin","value":")" + p + R"("}]})", "", ""},
      {"passphrase", R"({"passphrase":")" + p + R"("})", "", ""},
      {"auth", R"({"auths":{"r.io":{"auth":")" + p + R"("}}})", "", ""},
      {"bearer", R"({"bearer":")" + p + R"("})", "", ""},
      {"key list", R"({"key":[")" + p + R"("]})", "", ""},
      {"connection string url", R"({"dsn":"postgres://app:)" + p + R"(@db:5432/x"})", "", ""},
      {"connection string pairs", R"({"conn":"Server=db;User Id=app;Password=)" + p + R"(;"})", "",
       ""},
      {"escaped key name", R"({"pass\u0077ord":")" + p + R"("})", "", ""},
      {"escaped at sign", R"({"u":"https://a:)" + p + R"(\u0040h/"})", "", ""},
      {"secret in a list",
       R"({"kind":"SecretList","items":[{"metadata":{"name":"s"},"data":{"a":")" + p + R"("}}]})",
       "", ""},
      {"secret kind after data", R"({"data":{"a":")" + p + R"("},"kind":"Secret"})", "", ""},
      {"secretsdata endpoint", R"({"items":[{"stringData":{"a":")" + p + R"("}}]})", "",
       "https://h/api/v1alpha1/workspaces/dev/secretsdata"},
      {"bare string token", "\"" + p + "\"", "application/json", ""},
      {"jwt in text", "token is " + jwt, "text/plain", ""},
      {"bearer in text", "sent Authorization: Bearer " + p + "xyz", "", ""},
      {"truncated json", R"({"token":")" + p, "", ""},
      {"two values", R"({"a":1} {"token":")" + p + R"("})", "", ""},
      {"invalid utf-8 json", "{\"token\":\"" + p + "\xff\"}", "", ""},
      {"invalid utf-8 text", "token " + p + "\xc3\x28", "", ""},
      {"form", "Action=AssumeRole&Password=" + p + "&Version=2011", "", ""},
      {"form by type", "a=1&SecretAccessKey=" + p, "application/x-www-form-urlencoded", ""},
      {"form value url", "cb=https%3A%2F%2Fu%3A" + p + "%40h%2F", "", ""},
      {"xml",
       "<?xml version=\"1.0\"?><AssumeRoleResponse xmlns=\"https://sts\"><Result>"
       "<Credentials><AccessKeyId>AK</AccessKeyId><SecretAccessKey>" +
           p + "</SecretAccessKey><SessionToken>" + p +
           "</SessionToken></Credentials></Result></AssumeRoleResponse>",
       "text/xml", ""},
      {"xml secret attribute", "<a token=\"" + p + "\"/>", "", ""},
      {"xml cdata", "<r><Password><![CDATA[" + p + "]]></Password></r>", "", ""},
      {"malformed xml", "<r><SessionToken>" + p + "</r>", "application/xml", ""},
      {"pem in text", "-----BEGIN PRIVATE KEY-----\n" + p + "\n", "", ""},
      {"json key quoting a secret", R"({"password=)" + p + R"(":1})", "", ""},
      {"form key quoting a secret", "x<Password>" + p + "</Password>=1&a=b", "", ""},
      {"quoted json in text", R"(bad body: {"password": ")" + p + R"("})", "text/plain", ""},
      {"markup in cdata", "<r><![CDATA[<SessionToken>" + p + "</SessionToken>]]></r>", "", ""},
  };
}

TEST(RedactTest, PlantedSecretsNeverSurvive) {
  for (const auto& c : LeakCases()) {
    std::string out = RedactBody(c.body, {c.content_type, c.url});
    EXPECT_EQ(out.find(kPlanted), std::string::npos) << c.name << ": " << out;
  }
}

TEST(RedactTest, StructureIsKeptWhereItIsValid) {
  // Records named like secrets keep their harmless fields; lists keep their
  // shape; numbers and names outside secrets stay readable.
  auto list = nlohmann::json::parse(RedactBody(
      R"({"kind":"SecretList","items":[{"metadata":{"name":"s1"},"data":{"a":"x"}}],"n":3})"));
  EXPECT_EQ(list["items"][0]["metadata"]["name"], "s1");
  EXPECT_EQ(list["items"][0]["data"]["a"], "[REDACTED]");
  EXPECT_EQ(list["n"], 3);
  // Bare values other than strings are not secrets.
  EXPECT_EQ(RedactBody("42"), "42");
  EXPECT_EQ(RedactBody(R"("abc")"), R"("[REDACTED]")");
  EXPECT_EQ(RedactBody(R"({"u":"https://h:1/p","s":"a\"b"})"),
            R"({"u":"https://h:1/p","s":"a\"b"})");
  EXPECT_EQ(RedactBody(R"({"u":"https://me:pw@h/p"})"), R"({"u":"https://[REDACTED]@h/p"})");
  EXPECT_EQ(RedactBody("<r><Name>n</Name><Token>t</Token></r>", {"application/xml", ""}),
            "<r><Name>n</Name><Token>[REDACTED]</Token></r>");
  EXPECT_EQ(RedactBody("a=1&b=x+y"), "a=1&b=x+y");
  EXPECT_EQ(RedactText("Server=db;Password=pw;Port=1"), "Server=db;Password=[REDACTED];Port=1");
  EXPECT_EQ(RedactText("a basic example"), "a basic example");
}

TEST(RedactTest, UnparseableBodiesShowOnlyTheirSize) {
  struct Case {
    std::string body;
    std::string content_type;
    std::string want;
  };
  const Case cases[] = {
      {"{not json", "", "[9 bytes not shown: not valid JSON]"},
      {"{} {}", "", "[5 bytes not shown: not valid JSON]"},
      {"[1,]", "", "[4 bytes not shown: not valid JSON]"},
      {"oops", "application/json", "[4 bytes not shown: not valid JSON]"},
      {"<a><b></a>", "", "[10 bytes not shown: not well-formed XML]"},
      {"ab\xff", "", "[3 bytes not shown: not UTF-8 text]"},
  };
  for (const auto& c : cases) EXPECT_EQ(RedactBody(c.body, {c.content_type, ""}), c.want) << c.body;
}

TEST(RedactTest, DeepNestingNeitherRecursesNorCrashes) {
  // Far deeper than the call stack would allow if each level recursed.
  const size_t depth = 200000;
  std::string deep;
  for (size_t i = 0; i < depth; ++i) deep += "{\"a\":";
  deep += "1";
  deep.append(depth, '}');
  EXPECT_EQ(RedactBody(deep),
            fmt::format("[{} bytes not shown: JSON nested too deep]", deep.size()));
  std::string arrays(depth, '[');
  EXPECT_NE(RedactBody(arrays).find("not shown"), std::string::npos);
  std::string xml;
  for (size_t i = 0; i < depth; ++i) xml += "<a>";
  xml += "<token>t</token>";
  for (size_t i = 0; i < depth; ++i) xml += "</a>";
  std::string out = RedactBody(xml);
  EXPECT_NE(out.find("<token>[REDACTED]</token>"), std::string::npos);
  // Nesting within the bound is redacted by structure.
  std::string ok;
  for (int i = 0; i < 5000; ++i) ok += "[";
  ok += R"({"token":"t"})";
  for (int i = 0; i < 5000; ++i) ok += "]";
  EXPECT_NE(RedactBody(ok).find(R"({"token":"[REDACTED]"})"), std::string::npos);
}

TEST(RedactTest, HeadersMaskUserInfoInEveryValue) {
  Headers r = RedactHeaders({{"Location", "https://u:pw@h/x"}, {"Cookie", "a=b"}});
  EXPECT_EQ(r.Value("Location"), "https://[REDACTED]@h/x");
  EXPECT_EQ(r.Value("Cookie"), "[REDACTED]");
}

}  // namespace
}  // namespace tq::http
