/*
 * Tests the client configuration from parsing to disk. Text goes through New, is inspected or
 * changed in memory, and comes back through Encode, Update or UpdateConfig, often compared byte
 * for byte. Tests that touch files work in a temporary directory and steer the code with
 * environment variables, which ScopedEnv sets for one scope only, so the blocks around those
 * objects matter. The YamlWriter tests at the end check the scalar styles those exact texts rest
 * on.
 */
#include "pkg/client/config/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <sstream>

#include "lib/os/env.h"
#include "pkg/client/config/yaml_writer.h"
#include "testing/fake_server.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace tq::client::config {
namespace {

// Sets an environment variable for the life of the object.
using ::tq::testing::ScopedEnv;

AuthInfo Auth(std::optional<Identity> identity, std::optional<OIDC> oidc,
              std::optional<std::string> token) {
  AuthInfo a;
  a.identity = std::move(identity);
  a.oidc = std::move(oidc);
  a.token = std::move(token);
  return a;
}

int Mode(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 0777);
}

// Written exactly as the encoder prints it, because the round trip compares bytes: entries of
// named maps are sorted, text that would read as another type is double quoted (123, yes, 0x1F),
// text holding a colon and a space is single quoted, and the certificate is a literal block whose
// final line feed belongs to the value.
constexpr std::string_view kFullConfig = R"(users:
  dev:
    identity:
      refresh-token: rt-1
      token: eyJhbGciOiJSUzI1NiJ9.e30.sig
  ext:
    oidc:
      access-token: at
      authorize-url: https://idp.example/auth
      client-id: tq
      client-secret: s3cret
      id-token: idt
      refresh-token: ort
      token-url: https://idp.example/token
  static:
    token: ""
current-profile: dev
profiles:
  "123":
    user: static
    server: static
  dev:
    user: dev
    server: dev
    workspace: "yes"
  ext:
    user: ext
    server: ext
    workspace: 'a: b'
servers:
  dev:
    server: https://localhost:8443
    caCertificate: |
      -----BEGIN CERTIFICATE-----
      MIIB
      -----END CERTIFICATE-----
  ext:
    server: http://10.0.0.1:8080
  static:
    server: "null"
version: v2.3.2
feature-gates:
  extra: true
  permission_learning: false
  quillon: true
plugins:
  loamstack:
    sources:
    - github.com/org
    - "0x1F"
)";

TEST(Config, RoundTripIsByteExact) {
  auto c = New(kFullConfig);
  ASSERT_TRUE(c.ok()) << c.error().Text();
  EXPECT_EQ(c->profiles["dev"].workspace, "yes");
  EXPECT_EQ(c->profiles["ext"].workspace, "a: b");
  // An empty token must survive as present, not turn into a missing one.
  ASSERT_TRUE(c->auth_infos["static"].token.has_value());
  EXPECT_EQ(*c->auth_infos["static"].token, "");
  EXPECT_EQ(c->servers["dev"].ca_certificate,
            "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n");
  EXPECT_FALSE(c->IsFeatureEnabled(kFeaturePermissionLearning));
  EXPECT_TRUE(c->IsFeatureEnabled(kFeatureQuillon));
  EXPECT_TRUE(c->IsFeatureEnabled("extra"));
  auto text = c->Encode();
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, kFullConfig);
  std::ostringstream out;
  ASSERT_TRUE(c->Update(out).ok());
  EXPECT_EQ(out.str(), kFullConfig);
}

TEST(Config, EscapedControlCharactersRoundTrip) {
  // A NUL or other control character reaches a value only through an
  // escape; the writer must escape it again so the file reads back equal.
  auto c = New("version: \"a\\0b\\x01c\"\n");
  ASSERT_TRUE(c.ok()) << c.error().Text();
  // Five characters: a, NUL, b, 0x01, c. The length is given because the NUL would end the string
  // early, and the literal is split so that c is not read as a further hex digit of \x01.
  EXPECT_EQ(c->version, std::string("a\0b\x01"
                                    "c",
                                    5));
  auto text = c->Encode();
  ASSERT_TRUE(text.ok());
  auto again = New(*text);
  ASSERT_TRUE(again.ok()) << *text;
  EXPECT_TRUE(*again == *c) << *text;
}

TEST(Config, DecodingDefaultsAndErrors) {
  // Missing gates are added with their defaults; present ones are kept.
  auto c = New("feature-gates:\n  quillon: yes\nunknown: [1, 2]\n");
  ASSERT_TRUE(c.ok()) << c.error().Text();
  EXPECT_TRUE(c->feature_gates.at("quillon"));
  EXPECT_TRUE(c->feature_gates.at("permission_learning"));
  EXPECT_EQ(*c->Encode(), "feature-gates:\n  permission_learning: true\n  quillon: true\n");

  EXPECT_EQ(New("").error().Text(), "EOF");
  EXPECT_EQ(New("# only a comment\n").error().Text(), "EOF");
  // Each text must be refused with a message that contains the given part. The text with a NUL
  // carries its length of 13, as a string_view made from the literal alone would stop at the NUL.
  struct Bad {
    std::string_view text;
    std::string_view contains;
  } bad[] = {
      {"feature-gates:\n  quillon: \"true\"\n", "cannot unmarshal !!str `true` into bool"},
      {"profiles: [a]\n", "line 1: cannot unmarshal !!seq into"},
      {"version: {a: 1}\n", "cannot unmarshal !!map into string"},
      {"just text\n", "cannot unmarshal !!str `just text` into config.Config"},
      {"users: {a: [\n", "yaml: line"},
      {std::string_view("version: a\0b\n", 13), "yaml: control characters are not allowed"},
      {"version: \x01\n", "yaml: control characters are not allowed"},
      // Each of these made the parser library loop for ever.
      {",\n", "did not find expected node content"},
      {"- a\n,\n", "yaml: line 1: did not find expected '-' indicator"},
      {",curret)pRofit x}\n: x}\n", "did not find expected node content"},
      {"version: \xFF\xFE\n", "yaml: invalid leading UTF-8 octet"},
  };
  for (const auto& b : bad) {
    auto r = New(b.text);
    ASSERT_FALSE(r.ok()) << b.text;
    EXPECT_NE(r.error().Text().find(b.contains), std::string::npos) << r.error().Text();
  }
}

TEST(Config, ReadsAliasesTagsAndNulls) {
  auto aliased =
      New("servers:\n  a: &s\n    server: https://x\n  b: *s\nprofiles:\n  p:\n    server: b\n");
  ASSERT_TRUE(aliased.ok()) << aliased.error().Text();
  EXPECT_EQ(aliased->servers.at("b").endpoint, "https://x");
  EXPECT_EQ(aliased->profiles.at("p").server, "b");

  // Plain yes and Off are YAML 1.1 booleans; quoting makes the value a string, as does the bare !
  // tag, and neither is accepted for a gate. An explicit !!bool tag turns the quoted text back
  // into a boolean, and null reads as false.
  struct Gate {
    std::string_view value;
    std::optional<bool> want;  // nullopt: refused
  } gates[] = {
      {"yes", true},    {"Off", false}, {"!!bool \"true\"", true},
      {"\"true\"", {}}, {"'no'", {}},   {"! yes", {}},
      {"~", false},     {"maybe", {}},
  };
  for (const Gate& g : gates) {
    auto c = New("feature-gates:\n  quillon: " + std::string(g.value) + "\n");
    SCOPED_TRACE(std::string(g.value));
    if (!g.want) {
      ASSERT_FALSE(c.ok());
      EXPECT_NE(c.error().Text().find("into bool"), std::string::npos) << c.error().Text();
      continue;
    }
    ASSERT_TRUE(c.ok()) << c.error().Text();
    EXPECT_EQ(c->feature_gates.at("quillon"), *g.want);
  }

  // Null, whether written as ~ or null or left out, gives an empty string, while the quoted 'null'
  // stays text. With a repeated key the last one wins, so v1 then v2 gives v2.
  struct Version {
    std::string_view text, want;
  } versions[] = {{"version: ~\n", ""},    {"version:\n", ""},
                  {"version: null\n", ""}, {"version: 'null'\n", "null"},
                  {"version: \"\"\n", ""}, {"version: v1\nversion: v2\n", "v2"}};
  for (const Version& v : versions) {
    auto c = New(v.text);
    ASSERT_TRUE(c.ok()) << v.text << c.error().Text();
    EXPECT_EQ(c->version, v.want) << v.text;
  }
  auto unknown = New("servers:\n  b: *nowhere\n");
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().Text(), "yaml: unknown anchor 'nowhere' referenced");
}

TEST(Config, FirstUseWritesDefaultsOwnerOnly) {
  auto dir = testing::TempDir::Create();
  ASSERT_TRUE(dir.ok());
  std::string path = dir->Path() + "/home/.tessary/config";
  ScopedEnv home("HOME", dir->Path() + "/home");
  ScopedEnv env("TESSARY_CONFIG", std::nullopt);
  EXPECT_EQ(GetClientConfigurationPath(), path);

  auto c = GetOrCreateClientConfiguration();
  ASSERT_TRUE(c.ok()) << c.error().Text();
  EXPECT_EQ(*c, DefaultConfig());
  auto text = dir->Read("home/.tessary/config");
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text,
            "version: v2.3.2\nfeature-gates:\n  permission_learning: true\n  quillon: false\n");
  EXPECT_EQ(Mode(path), 0600);
  EXPECT_EQ(Mode(dir->Path() + "/home/.tessary"), 0700);

  // The second run reads what the first wrote.
  auto again = GetOrCreateClientConfiguration("v9");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->version, "v2.3.2");
}

TEST(Config, PathFromEnvironment) {
  auto dir = testing::TempDir::Create();
  ASSERT_TRUE(dir.ok());
  ScopedEnv base("TQ_TEST_CFG_BASE", dir->Path());
  {
    // The variable is expanded and x/.. is removed from the text of the path; x does not exist on
    // disk.
    ScopedEnv env("TESSARY_CONFIG", "${TQ_TEST_CFG_BASE}/x/../cfg");
    EXPECT_EQ(GetClientConfigurationPath(), dir->Path() + "/cfg");
  }
  {
    // An unset variable expands to nothing, and the relative rest is taken from the current
    // directory.
    ScopedEnv env("TESSARY_CONFIG", "rel/cfg$TQ_TEST_UNSET_VAR");
    EXPECT_EQ(GetClientConfigurationPath(), (std::filesystem::current_path() / "rel/cfg").string());
  }
}

TEST(Config, LoadFailures) {
  auto dir = testing::TempDir::Create();
  ASSERT_TRUE(dir.ok());
  {
    // The file exists, so defaults are not written in its place; its empty text fails as it does
    // in New.
    auto path = dir->Write("empty", "");
    ScopedEnv env("TESSARY_CONFIG", *path);
    EXPECT_EQ(GetOrCreateClientConfiguration().error().Text(), "EOF");
  }
  {
    // A directory is no file; writing the default over it fails.
    std::filesystem::create_directories(dir->Path() + "/adir/sub");
    ScopedEnv env("TESSARY_CONFIG", dir->Path() + "/adir");
    EXPECT_FALSE(GetOrCreateClientConfiguration().ok());
    EXPECT_TRUE(std::filesystem::is_directory(dir->Path() + "/adir/sub"));
  }
}

TEST(Config, FailedWriteLeavesOldFile) {
  auto dir = testing::TempDir::Create();
  ASSERT_TRUE(dir.ok());
  std::string path = dir->Path() + "/config";
  Config c = DefaultConfig();
  ASSERT_TRUE(UpdateConfig(c, path).ok());
  // Kept to prove that neither failure below changes a byte of the saved file.
  std::string before = *dir->Read("config");

  c.current_profile = std::string("bad\xff", 4);  // cannot be written as YAML text
  EXPECT_FALSE(UpdateConfig(c, path).ok());
  EXPECT_EQ(*dir->Read("config"), before);

  // A parent that is a file cannot take the new file either.
  EXPECT_FALSE(UpdateConfig(DefaultConfig(), path + "/below").ok());
  EXPECT_EQ(*dir->Read("config"), before);
  // Nothing but the file and its lock file (which stays, as lock files do).
  size_t entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir->Path())) {
    if (e.path().filename() != "config.lock") ++entries;
  }
  EXPECT_EQ(entries, 1u);
}

TEST(Config, InMemoryModeFromEnvironmentIsNeverWritten) {
  auto dir = testing::TempDir::Create();
  ASSERT_TRUE(dir.ok());
  {
    // An empty token counts as not set: both server and token are needed for this mode.
    ScopedEnv server("TESSARY_SERVER", "https://api.example/");
    ScopedEnv token("TESSARY_TOKEN", "");
    EXPECT_FALSE(IsEphemeralConfig());
  }
  ScopedEnv server("TESSARY_SERVER", "https://api.example/");
  ScopedEnv token("TESSARY_TOKEN", "static-token");
  ScopedEnv ws("TESSARY_WORKSPACE", "dev");
  ASSERT_TRUE(IsEphemeralConfig());
  // Everything is stored under the name default, the trailing slash of the endpoint is dropped,
  // and the feature check gives false although the default for a new file is true.
  Config c = CreateEphemeralConfiguration();
  EXPECT_EQ(c.current_profile, "default");
  EXPECT_EQ(c.profiles["default"], (Profile{"default", "default", "dev"}));
  EXPECT_EQ(c.servers["default"], (Server{"https://api.example", ""}));
  ASSERT_TRUE(c.auth_infos["default"].identity.has_value());
  EXPECT_EQ(c.auth_infos["default"].identity->token, "static-token");
  EXPECT_TRUE(c.version.empty());
  EXPECT_FALSE(c.IsFeatureEnabled(kFeaturePermissionLearning));

  std::string path = dir->Path() + "/sub/config";
  // Succeeds without writing, so callers need no special case; not even the parent folder appears.
  EXPECT_TRUE(UpdateConfig(c, path).ok());
  EXPECT_FALSE(std::filesystem::exists(dir->Path() + "/sub"));
}

TEST(Config, ProfileOperations) {
  Config c;
  c.CreateProfile("dev", "http://h:1/");
  EXPECT_EQ(c.servers["dev"].endpoint, "http://h:1");
  c.AddServer("two", Server{"http://h//", ""});
  EXPECT_EQ(c.servers["two"].endpoint, "http://h/");
  c.profiles["dev"].workspace = "w";
  // Creating a profile again under the same name replaces it, so the workspace set above is gone,
  // whereas NewProfileWithAuth refuses a name in use.
  c.CreateProfile("dev", "http://h:2");
  EXPECT_EQ(c.profiles["dev"], (Profile{"dev", "dev", ""}));
  EXPECT_EQ(c.NewProfileWithAuth("dev", "http://x", AuthInfo{}).error().Text(),
            "profile name already in use");

  // Shows the precedence: a token that is present, even an empty one, wins over an identity, and
  // an identity alone gives idtoken. An entry with no credentials gives none, which HasAuth treats
  // as no auth.
  struct Case {
    AuthInfo auth;
    std::string method;
  } cases[] = {
      {Auth(std::nullopt, std::nullopt, ""), "token"},
      {Auth(Identity{}, std::nullopt, "t"), "token"},
      {Auth(Identity{}, std::nullopt, std::nullopt), "idtoken"},
      {Auth(std::nullopt, OIDC{}, std::nullopt), "oidc"},
      {AuthInfo{}, "none"},
  };
  for (const auto& k : cases) {
    Config d;
    ASSERT_TRUE(d.NewProfileWithAuth("p", "http://x", k.auth).ok());
    EXPECT_EQ(d.GetProfileAuthMethod("p"), k.method);
    EXPECT_EQ(d.HasAuth("p"), k.method != "none");
  }
  EXPECT_EQ(c.GetProfileAuthMethod("missing"), "");
  EXPECT_EQ(c.GetProfileAuthMethod("dev"), "");  // no credentials entry

  EXPECT_EQ(c.HasValidProfile("").error().Text(), "no profile selected");
  EXPECT_TRUE(c.HasValidProfile("dev").ok());
  c.profiles["dev"].server = "gone";
  EXPECT_EQ(c.HasValidProfile("dev").error().Text(), "profile does not have a server endpoint");
  // Two different answers: a profile whose server entry is missing gives no value, an unknown
  // profile gives an empty Server.
  EXPECT_FALSE(c.GetServer("dev").has_value());
  EXPECT_EQ(c.GetServer("nobody"), Server{});

  c.AddAuthInfo("dev", Auth(std::nullopt, std::nullopt, "x"));
  // Points the profile back at its own server entry, so that the removal below has profile, server
  // and credentials to clear; the server two belongs to no profile and must stay.
  c.profiles["dev"].server = "dev";
  c.RemoveProfile("dev");
  EXPECT_FALSE(c.HasProfile("dev"));
  EXPECT_FALSE(c.HasServer("dev"));
  EXPECT_FALSE(c.HasAuthInfo("dev"));
  EXPECT_TRUE(c.HasServer("two"));
}

TEST(Config, LocalSecureServerCertificateIsCaptured) {
  // The certificate also covers the loopback address, so its missing capture below is not due to
  // the certificate.
  auto certs = testing::TestCertificates::SelfSigned({"localhost", "127.0.0.1"});
  ASSERT_TRUE(certs.ok());
  testing::FakeServer::Options opts;
  opts.tls = true;
  opts.certificates = *certs;
  auto server = testing::FakeServer::Start(opts);
  ASSERT_TRUE(server.ok()) << server.error().Text();
  std::string port = std::to_string((*server)->Port());

  Config c;
  // Creating the profile connects to the server and stores the certificate it presents, so the
  // server must already be running.
  c.CreateProfile("local", "https://localhost:" + port);
  EXPECT_EQ(c.servers["local"].endpoint, "https://localhost:" + port);
  EXPECT_EQ(c.servers["local"].ca_certificate, certs->cert_pem);

  // No port, a path after the port (even "/"), or another host: nothing
  // captured, as the dial address is all that follows the scheme.
  for (std::string ep : {std::string("https://localhost"), "https://localhost:" + port + "/api",
                         "https://localhost:" + port + "/", "https://127.0.0.1:" + port,
                         "http://localhost:" + port}) {
    c.CreateProfile("other", ep);
    EXPECT_EQ(c.servers["other"].ca_certificate, "") << ep;
  }
}

TEST(YamlWriter, ScalarStyles) {
  // Double quotes go around text that is empty, reads as another type or needs an escape, and
  // single quotes around text that plain style would misparse: 'q is quoted, with its own quote
  // doubled, but it's stays plain. Block headers record the line end, - for none and + for extra
  // ones, while 2 states the indentation when the text itself starts with a space.
  struct Case {
    std::string value;
    std::string line;
  } cases[] = {
      {"plain", "k: plain"},
      {"", "k: \"\""},
      {"true", "k: \"true\""},
      {"on", "k: \"on\""},
      {"~", "k: \"~\""},
      {"12", "k: \"12\""},
      {"1_000", "k: \"1_000\""},
      {"0x1F", "k: \"0x1F\""},
      {"1.5e3", "k: \"1.5e3\""},
      {".5", "k: \".5\""},
      {"1:20", "k: \"1:20\""},
      {"2024-01-02", "k: \"2024-01-02\""},
      {"v1.2", "k: v1.2"},
      {"- x", "k: '- x'"},
      {"-x", "k: -x"},
      {"a: b", "k: 'a: b'"},
      {"a:b", "k: a:b"},
      {"a #b", "k: 'a #b'"},
      {"a#b", "k: a#b"},
      {" lead", "k: ' lead'"},
      {"it's", "k: it's"},
      {"'q", "k: '''q'"},
      {"tab\there", "k: \"tab\\there\""},
      {"caf\xc3\xa9", "k: caf\xc3\xa9"},
      {"a\nb", "k: |-\n  a\n  b"},
      {"a\nb\n\n", "k: |+\n  a\n  b\n"},
      {" a\n", "k: |2\n   a"},
      {"trail \nx", "k: \"trail \\nx\""},
      {"https://h:8443/x?y=1", "k: https://h:8443/x?y=1"},
  };
  for (const auto& c : cases) {
    YamlNode root = YamlNode::Map();
    root.Add("k", YamlNode::String(c.value));
    auto out = EmitYaml(root);
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(*out, c.line + "\n") << c.value;
  }
}

// The line breaks at the first space past column 80, not before it: word11 and its space end at
// column 77, so word12 still goes on the line, which ends 83 characters long.
TEST(YamlWriter, LongPlainTextFoldsAtEightyColumns) {
  std::string words;
  for (int i = 0; i < 20; ++i) words += "word" + std::to_string(i) + " ";
  words += "end";
  YamlNode root = YamlNode::Map();
  root.Add("k", YamlNode::String(words));
  auto out = EmitYaml(root);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(*out,
            "k: word0 word1 word2 word3 word4 word5 word6 word7 word8 word9 word10 word11 word12\n"
            "  word13 word14 word15 word16 word17 word18 word19 end\n");
  // Cuts off the key and its blank, three characters, and puts the text under a key that New
  // reads; the fold must come back as a single space.
  auto back = New("version: " + out->substr(3));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->version, words);
}

}  // namespace
}  // namespace tq::client::config
