/*
 * Tests the value types as callers meet them: as text, as JSON fields of a record and as API
 * errors. Quantities are parsed and printed again, then compared and converted to integers. A
 * small record with one field of each kind goes through decoding and encoding to show defaults,
 * nulls and errors. The last tests build status errors and ask the classifying functions about
 * them, then send a whole status body through JSON and back.
 */
#include "lib/kube/types.h"

#include <gtest/gtest.h>

#include "lib/kube/quantity.h"
#include "lib/kube/status.h"

namespace tq::kube {
namespace {

TEST(Quantity, CanonicalForms) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"100m", "100m"},
      {"1Gi", "1Gi"},
      {"1.5", "1500m"},
      {"2e3", "2e3"},
      {"1000", "1k"},
      {"1024Mi", "1Gi"},
      {"0.5Gi", "512Mi"},
      {"1.5Ki", "1536"},
      {"512", "512"},
      {"1000Ki", "1000Ki"},
      {"10e2", "1e3"},
      {"1500e-3", "1500e-3"},
      {"0", "0"},
      {"-0", "0"},
      {"00Mi", "0"},
      {"0.1", "100m"},
      {"1n", "1n"},
      {"0.0000000001", "1n"},
      {"1.0000000001", "1000000001n"},
      {"-1.5", "-1500m"},
      {"+1k", "+1k"},
      {"1E", "1E"},
      {"12000000k", "12G"},
      {"1000E", "1e21"},
      {"1.", "1."},
      {".5", "500m"},
      {"1E3", "1E3"},
      {"100000000000000000000000000000", "100e27"},
      {"3Ei", "3Ei"},
      {"8Ei", "9223372036854775807"},
      {"-2048Ki", "-2Mi"},
  };
  for (const auto& c : cases) {
    auto q = Quantity::Parse(c.in);
    ASSERT_TRUE(q.ok()) << c.in << ": " << q.error().Text();
    EXPECT_EQ(q->String(), c.out) << c.in;
  }
}

// Two messages are told apart: text that does not read as a number plus suffix gets the format
// error, and a well-formed one with an unknown suffix gets the other. "1K" is among the latter,
// since the decimal kilo is a lower-case k.
TEST(Quantity, Errors) {
  const std::string format =
      "quantities must match the regular expression "
      "'^([+-]?[0-9.]+)([eEinumkKMGTP]*[-+]?[0-9]*)$'";
  struct Case {
    const char* in;
    std::string err;
  } cases[] = {
      {"", format},
      {"abc", format},
      {"1 k", format},
      {"1.2.3", format},
      {"1Ki5", "unable to parse quantity's suffix"},
      {"1KK", "unable to parse quantity's suffix"},
      {"1e", "unable to parse quantity's suffix"},
      {"1K", "unable to parse quantity's suffix"},
  };
  for (const auto& c : cases) {
    auto q = Quantity::Parse(c.in);
    ASSERT_FALSE(q.ok()) << c.in;
    EXPECT_EQ(q.error().Text(), c.err) << c.in;
  }
}

TEST(Quantity, ValuesAndComparison) {
  auto q = [](const char* s) { return MustParseQuantity(s); };
  // Fractions round away from zero, so 1.5 gives 2 and -1.5 gives -2; in the same way 1n becomes
  // one whole milli.
  EXPECT_EQ(q("1.5").Value(), 2);
  EXPECT_EQ(q("-1.5").Value(), -2);
  EXPECT_EQ(q("1.5").MilliValue(), 1500);
  EXPECT_EQ(q("1Gi").Value(), 1073741824);
  EXPECT_EQ(q("1n").MilliValue(), 1);
  // Values beyond the int64 range saturate at its ends instead of wrapping.
  EXPECT_EQ(q("100e30").Value(), INT64_MAX);
  EXPECT_EQ(q("-100e30").Value(), INT64_MIN);
  EXPECT_EQ(q("1k").Cmp(q("1000")), 0);
  // Cmp goes by amount and not by notation: 1Ki is 1024 and 1k is 1000, while 1k and 1000 are
  // equal.
  EXPECT_EQ(q("1Ki").Cmp(q("1k")), 1);
  EXPECT_EQ(q("-1").Cmp(q("1m")), -1);
  EXPECT_EQ(q("-2").Cmp(q("-1")), -1);
  EXPECT_TRUE(q("0Mi").IsZero());
  EXPECT_EQ(Quantity::FromInt(2048, Quantity::Format::kBinarySI).String(), "2Ki");
  EXPECT_EQ(Quantity::FromMilli(250).String(), "250m");
}

// Req fields are written even when zero, and Opt is left out when unset. Req does not make a field
// compulsory in the input, as the decodes below that omit some of them show.
struct Holder {
  Quantity q;
  std::optional<Quantity> opt;
  IntOrString port;
  Duration every;
  RawExtension raw;
  static constexpr auto kJsonFields = json::Fields{
      json::Req("q", &Holder::q), json::Opt("opt", &Holder::opt), json::Req("port", &Holder::port),
      json::Req("every", &Holder::every), json::Req("raw", &Holder::raw)};
};

TEST(KubeValues, JsonForms) {
  Holder h;
  EXPECT_EQ(*json::Encode(h), R"({"q":"0","port":0,"every":"0s","raw":null})");
  // Covers the lenient inputs: a quantity given as a bare number, one with spaces around it, and a
  // raw object whose inner spaces are gone once it is encoded.
  ASSERT_TRUE(json::Decode(R"({"q":1.5,"opt":" 2Gi ","port":"http","every":"1m30s",)"
                           R"("raw":{"a": [1, 2]}})",
                           h)
                  .ok());
  EXPECT_EQ(*json::Encode(h),
            R"({"q":"1500m","opt":"2Gi","port":"http","every":"1m30s","raw":{"a":[1,2]}})");
  EXPECT_EQ(h.port.IntValue(), 0);
  EXPECT_EQ(IntOrString::FromString("8080").IntValue(), 8080);
  EXPECT_EQ(IntOrString::FromInt(80).String(), "80");
  // Decodes into the same record on purpose. The port changes from "http" to a number, and equals
  // FromInt(443) only if the old string was cleared; the null likewise has to empty `raw`.
  ASSERT_TRUE(json::Decode(R"({"port":443,"raw":null})", h).ok());
  EXPECT_EQ(h.port, IntOrString::FromInt(443));
  EXPECT_TRUE(h.raw.raw.empty());

  struct Bad {
    const char* text;
    const char* err;
  } bad[] = {
      {R"({"q":"1KK"})", "unable to parse quantity's suffix"},
      {R"({"q":true})", "json: cannot unmarshal bool into Go struct field q of type Quantity"},
      {R"({"every":"soon"})", nullptr},
  };
  // Each input gets a fresh record, so nothing carries over from a failed decode. A null `err`
  // asks only for a failure, whatever its text.
  for (const auto& b : bad) {
    Holder x;
    auto r = json::Decode(b.text, x);
    ASSERT_FALSE(r.ok()) << b.text;
    if (b.err) {
      EXPECT_EQ(r.error().Text(), b.err);
    }
  }
}

TEST(StatusErrors, Classification) {
  Error nf = NewNotFound("org.corvane.io", "workspaces", "dev");
  EXPECT_EQ(nf.Text(), R"(workspaces.org.corvane.io "dev" not found)");
  EXPECT_TRUE(IsNotFound(nf));
  EXPECT_TRUE(IsNotFound(nf.Wrap("get")));  // found along the chain
  EXPECT_FALSE(IsConflict(nf));
  EXPECT_EQ(ReasonForError(nf), "NotFound");
  EXPECT_TRUE(IsAlreadyExists(NewAlreadyExists("", "secrets", "s")));
  Error c = NewConflict("", "configmaps", "c", "the object has been modified");
  EXPECT_EQ(c.Text(),
            R"(Operation cannot be fulfilled on configmaps "c": the object has been modified)");
  EXPECT_TRUE(IsConflict(c));
  // Classification goes by the status carried in the error, so a plain error with similar wording
  // does not match.
  EXPECT_FALSE(IsNotFound(Error("not found")));
  EXPECT_EQ(ReasonForError(Error("x")), "");

  // A reason the client does not know falls back on the code; a known
  // reason wins over the code.
  Status odd;
  odd.reason = "SomethingNew";
  odd.code = 404;
  EXPECT_TRUE(IsNotFound(NewStatusError(odd)));
  odd.reason = "Forbidden";
  EXPECT_FALSE(IsNotFound(NewStatusError(odd)));
  EXPECT_TRUE(IsForbidden(NewStatusError(odd)));
  Status gone;
  // With no reason set the code alone decides: 410 reads as gone, but not as an expired resource.
  gone.code = 410;
  EXPECT_TRUE(IsGone(NewStatusError(gone)));
  EXPECT_FALSE(IsResourceExpired(NewStatusError(gone)));
  Status many;
  many.reason = "Conflict";
  // 429 is an exception to the rule above: the code counts even next to a known reason.
  many.code = 429;
  EXPECT_TRUE(IsTooManyRequests(NewStatusError(many)));
}

TEST(StatusErrors, BodyRoundTrip) {
  std::string body =
      R"({"kind":"Status","apiVersion":"v1","metadata":{},"status":"Failure",)"
      R"("message":"ns \"x\" is being terminated","reason":"Forbidden","details":{"name":"x",)"
      R"("kind":"namespaces","causes":[{"reason":"NamespaceTerminating","message":"m",)"
      R"("field":"metadata.namespace"}],"retryAfterSeconds":2},"code":403})";
  auto s = json::DecodeAs<Status>(body);
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->details->causes.at(0).type, "NamespaceTerminating");
  // Compares bytes, so the order of the fields has to survive as well. The cause's "reason" key is
  // held in the member `type`.
  EXPECT_EQ(*json::Encode(*s), body);
  EXPECT_EQ(*json::Encode(Status{}), R"({"metadata":{}})");
}

}  // namespace
}  // namespace tq::kube
