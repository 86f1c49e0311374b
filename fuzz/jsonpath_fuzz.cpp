// Queries, edits and templates over arbitrary input must never crash or
// hang. Input: a path, a line feed, then the document.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lib/json/value.h"
#include "lib/jsonpath/gjson.h"
#include "lib/jsonpath/set.h"
#include "lib/jsonpath/template.h"

// Lets one input drive both sides by cutting it at the first line feed, or using it all as the
// path with an empty document, and discards the results, since only a crash or hang counts.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::size_t nl = in.find('\n');
  std::string_view path = nl == std::string_view::npos ? in : in.substr(0, nl);
  std::string_view doc = nl == std::string_view::npos ? std::string_view() : in.substr(nl + 1);

  tq::jsonpath::Value v = tq::jsonpath::Get(doc, path);
  (void)v.String();
  (void)v.Int();
  (void)v.Array();
  (void)tq::jsonpath::Valid(doc);
  (void)tq::jsonpath::Get(path, "@pretty");
  (void)tq::jsonpath::SetRaw(doc, path, "1");
  (void)tq::jsonpath::Delete(doc, path);

  auto t = tq::jsonpath::Template::Parse("fuzz", path);
  if (t.ok()) {
    // With exceptions turned off, malformed JSON gives a discarded value instead of a throw that
    // would end the run.
    tq::json::Value obj = tq::json::Value::parse(doc, nullptr, false);
    if (!obj.is_discarded()) {
      t->AllowMissingKeys(true);
      (void)t->Execute(obj);
    }
  }
  return 0;
}
