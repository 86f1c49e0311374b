// Opening a web address in the user's browser.
#pragma once

#include <string>

#include "lib/base/result.h"

namespace tq::os {

// Hands `url` to the desktop's opener as one argument (never through a
// shell); an opener that cannot start or fails is an error.
Result<void> OpenBrowser(const std::string& url);

}  // namespace tq::os
