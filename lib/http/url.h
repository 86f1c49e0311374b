// URL building in the platform's conventions (Go's net/url escaping).
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/base/result.h"

namespace tq::http {

// Escapes text for use as one path segment: everything but letters,
// digits, "-", "_", ".", "~" and "$&+:=@" becomes %XX, "/" included.
std::string PathEscape(std::string_view segment);

// Escapes text for a query name or value: space becomes "+", everything
// but letters, digits, "-", "_", ".", "~" becomes %XX.
std::string QueryEscape(std::string_view text);

// Reverses QueryEscape ("+" is a space); bad escapes are an error.
Result<std::string> QueryUnescape(std::string_view text);

// Reverses PathEscape ("+" stays); bad escapes are an error.
Result<std::string> PathUnescape(std::string_view text);

using QueryValues = std::map<std::string, std::vector<std::string>>;

// "a=1&b=x+y&b=2": keys in byte order, values in the order given.
std::string EncodeQuery(const QueryValues& values);

// A form body of name-value pairs in the order given, escaped as a query.
std::string EncodeForm(const std::vector<std::pair<std::string, std::string>>& fields);

// Parses "a=1&b=2" (without the "?").
Result<QueryValues> ParseQuery(std::string_view query);

}  // namespace tq::http
