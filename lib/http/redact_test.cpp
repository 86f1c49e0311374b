#include "lib/http/redact.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace tq::http {
namespace {

TEST(RedactTest, SecretNames) {
  for (const char* name : {"Authorization", "token", "id-token", "refresh-token", "access_token",
                           "password", "client_secret", "clientSecret", "privateKey", "private_key",
                           "credentialsInputData", "X-Auth-Token", "Cookie", "secretAccessKey"}) {
    EXPECT_TRUE(IsSecretName(name)) << name;
  }
  for (const char* name : {"name", "username", "token-endpoint-url", "kind", "email",
                           "X-Client-Version", "Content-Type", "secretName", ""}) {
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
  EXPECT_EQ(out["key"], "[REDACTED]\n");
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
  EXPECT_EQ(RedactBody("{not json"), "{not json");
  EXPECT_EQ(RedactUrl("https://u:p@h:1/x?token=t&a=1#f"),
            "https://[REDACTED]@h:1/x?token=[REDACTED]&a=1#f");
  EXPECT_EQ(RedactUrl("http://h/api/v1alpha1/exchange?ttl=30m0s"),
            "http://h/api/v1alpha1/exchange?ttl=30m0s");
}

}  // namespace
}  // namespace tq::http
