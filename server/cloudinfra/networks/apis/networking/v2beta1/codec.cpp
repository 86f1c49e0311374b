/*
 * Reads a record with no fields: null is accepted, and an object's keys are either rejected or
 * skipped.
 */
#include "server/cloudinfra/networks/apis/networking/v2beta1/codec.h"

namespace tq::apis::networking::v2beta1 {

Result<void> EmptyRecord::ReadJson(json::Decoder& d) {
  json::Token t = d.r.Peek();
  if (t == json::Token::kNull) return d.r.ReadNull();
  if (t != json::Token::kObject) return d.TypeError(t, "object");
  TQ_TRY(d.r.BeginObject());
  std::string key;
  while (true) {
    TQ_ASSIGN_OR_RETURN(bool more, d.r.NextKey(key));
    if (!more) return Ok();
    // In strict mode the first key ends the decode with an error; `{}` passes in both modes.
    if (d.opts.strict) return d.UnknownField(key);
    auto skipped = d.r.SkipValue();
    if (!skipped) return std::move(skipped).error();
  }
}

}  // namespace tq::apis::networking::v2beta1
