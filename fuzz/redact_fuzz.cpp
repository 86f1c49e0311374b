// Trace redaction sees whatever a server sends: it must never crash, never
// recurse on nesting and never let a planted secret through. The input's
// first byte picks the content type; the rest is the body.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "lib/http/redact.h"

namespace {

constexpr std::string_view kTypes[] = {"", "application/json", "application/x-www-form-urlencoded",
                                       "text/xml", "text/plain"};

// A body built around a secret under a secret name: whatever the fuzzer
// wraps it in, the secret must not come out.
void CheckPlanted(std::string_view prefix, std::string_view suffix, std::string_view type) {
  static constexpr std::string_view kSecret = "Zq9PLANTEDxx";
  for (std::string_view shape : {R"("password":")", "password=", "<Password>"}) {
    std::string body = std::string(prefix) + std::string(shape) + std::string(kSecret);
    if (shape[0] == '"') body += "\"";
    if (shape[0] == '<') body += "</Password>";
    body += suffix;
    std::string out = tq::http::RedactBody(body, {type, ""});
    if (out.find(kSecret) != std::string::npos) abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view type = kTypes[data[0] % std::size(kTypes)];
  std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
  (void)tq::http::RedactBody(body, {type, "https://h/api/v1alpha1/secretsdata"});
  (void)tq::http::RedactBody(body, {type, ""});
  (void)tq::http::RedactText(body);
  (void)tq::http::RedactUrl(body);
  size_t half = body.size() / 2;
  CheckPlanted(body.substr(0, half), body.substr(half), type);
  return 0;
}
