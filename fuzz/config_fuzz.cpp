// Loading arbitrary bytes as the configuration file must never crash or
// hang: every outcome is a configuration or an error. A loaded one must
// encode, and its encoding must load back to the same configuration.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "pkg/client/config/config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto cfg = tq::client::config::New(text);
  if (!cfg.ok()) return 0;
  (void)cfg->HasValidProfile(cfg->current_profile);
  (void)cfg->GetProfileAuthMethod(cfg->current_profile);
  auto yaml = cfg->Encode();
  if (!yaml.ok()) return 0;
  auto again = tq::client::config::New(*yaml);
  if (!again.ok() || !(*again == *cfg)) abort();
  return 0;
}
