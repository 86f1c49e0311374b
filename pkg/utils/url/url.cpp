#include "pkg/utils/url/url.h"

#include <re2/re2.h>

namespace tq::utils::url {

bool IsValidURL(std::string_view text) {
  // Each alternative is anchored at both ends, so that neither can match a
  // fragment of an unrelated text ("junk 1.2.3.4", "https://x;rm").
  static const re2::RE2* re = new re2::RE2(
      R"(^(https?://[0-9a-zA-Z.\-]+(:[0-9]+)?(/[^\s]*)?|([0-9]{1,3}\.){3}[0-9]{1,3}(:[0-9]+)?)$)");
  return re2::RE2::FullMatch(text, *re);
}

}  // namespace tq::utils::url
