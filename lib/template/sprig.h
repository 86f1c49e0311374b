// A function library compatible with Sprig 3's text function map.
#pragma once

#include "lib/template/template.h"

namespace tq::tmpl {

// Sprig's general-purpose functions (strings, lists, dicts, math, defaults,
// encodings, regular expressions, dates, semantic versions, hashes, types,
// paths, "env" and "expandenv", keys and certificates, bcrypt, htpasswd,
// AES). Left out: "getHostByName", "derivePassword" and "urlParse"/"urlJoin".
FuncMap SprigFuncs();

// url.QueryEscape.
std::string QueryEscape(std::string_view s);

}  // namespace tq::tmpl
