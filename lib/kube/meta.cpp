/*
 * Turns timestamps and apiVersion text into values and back. Empty text reads as an unset value,
 * while malformed text is an error, except in FromTypeMeta, which answers with empty parts instead
 * of failing. The instantiations at the end pair with the TQ_JSON_EXTERN lines of the header, so a
 * record added there needs its line here too.
 */
#include "lib/kube/meta.h"

#include "lib/base/time.h"

namespace tq::kube {

Time Time::Now() {
  // Flooring drops the fraction: 12:00:00.9 becomes 12:00:00, the precision that the field and its
  // text can hold.
  return Time(std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
}

void Time::WriteJson(json::Encoder& e) const {
  if (!time) {
    e.out += "null";
    return;
  }
  json::AppendString(e.out, FormatRFC3339(*time));
}

Result<void> Time::ReadJson(json::Decoder& d) {
  if (d.r.Peek() == json::Token::kNull) {
    time.reset();
    return d.r.ReadNull();
  }
  if (d.r.Peek() != json::Token::kString) return d.TypeError(d.r.Peek(), "Time");
  TQ_ASSIGN_OR_RETURN(std::string s, d.r.ReadString());
  // Empty text means unset too, so "" is read like null and is later written back as null.
  if (s.empty()) {
    time.reset();
    return Ok();
  }
  auto t = ParseRFC3339(s);
  if (!t) return t.error();
  time = *t;
  return Ok();
}

std::string GroupVersion::String() const {
  if (group.empty()) return version;
  return group + "/" + version;
}

Result<GroupVersion> ParseGroupVersion(std::string_view s) {
  if (s.empty() || s == "/") return GroupVersion{};
  auto slash = s.find('/');
  if (slash == std::string_view::npos) return GroupVersion{"", std::string(s)};
  // "apps/v1" has one slash and splits there; "a/b/c" has a second one and is refused.
  if (s.find('/', slash + 1) != std::string_view::npos) {
    return Error("unexpected GroupVersion string: " + std::string(s));
  }
  return GroupVersion{std::string(s.substr(0, slash)), std::string(s.substr(slash + 1))};
}

GroupVersionKind FromTypeMeta(const TypeMeta& t) {
  auto gv = ParseGroupVersion(t.api_version);
  // The kind survives even when the apiVersion cannot be parsed.
  if (!gv) return {"", "", t.kind};
  return {gv->group, gv->version, t.kind};
}

TQ_JSON_INSTANTIATE(TypeMeta);
TQ_JSON_INSTANTIATE(OwnerReference);
TQ_JSON_INSTANTIATE(ObjectMeta);
TQ_JSON_INSTANTIATE(ListMeta);

}  // namespace tq::kube
