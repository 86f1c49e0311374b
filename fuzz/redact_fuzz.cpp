// Trace redaction sees whatever a server sends: it must never crash, never
// recurse on nesting and never let a planted secret through. The input's
// first byte picks the content type, the URL and the shape of a planted
// secret; the rest is the body, cut in two around the secret.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "lib/http/redact.h"

namespace {

constexpr std::string_view kTypes[] = {"", "application/json", "application/x-www-form-urlencoded",
                                       "text/xml", "text/plain"};
constexpr std::string_view kSecret = "Zq9PLANTEDxx";

// The secret under a secret name, in one of the shapes the text scan knows:
// whatever the fuzzer wraps it in, it must not come out.
std::string Planted(int shape) {
  switch (shape) {
    case 0:
      return R"("password":")" + std::string(kSecret) + "\"";
    case 1:
      return "password=" + std::string(kSecret);
    default:
      return "<Password>" + std::string(kSecret) + "</Password>";
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  uint8_t pick = data[0];
  std::string_view type = kTypes[pick % std::size(kTypes)];
  std::string_view url = (pick & 0x80) ? "https://h/api/v1alpha1/secretsdata" : "";
  std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
  (void)tq::http::RedactBody(body, {type, url});
  (void)tq::http::RedactUrl(body);
  size_t half = body.size() / 2;
  std::string planted =
      std::string(body.substr(0, half)) + Planted((pick >> 3) % 3) + std::string(body.substr(half));
  if (tq::http::RedactBody(planted, {type, url}).find(kSecret) != std::string::npos) abort();
  if (tq::http::RedactText(planted).find(kSecret) != std::string::npos) abort();
  return 0;
}
