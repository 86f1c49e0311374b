// The values and secrets files of an install: written whole (temporary file
// and rename, 0644 and 0600), read back and merged into the settings, where
// a flag always wins over a file and a file over a default.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "cli/pkg/cmd/tq/install/conf/options.h"
#include "lib/base/result.h"
#include "lib/json/value.h"
#include "lib/term/term.h"

namespace tq::cmd::install::conf {

// Writes a file of the install whole (temporary file and rename) through
// symbolic links, removing what killed runs left of its temporary files.
Result<void> WriteInstallFile(const std::string& path, std::string_view data, int mode);

// The comment block in front of both files (296 bytes).
std::string_view FileBanner();

Result<void> SaveValues(const TessaryOptions& opts, const InfrastructureOptions& infra,
                        const std::string& path);
Result<void> SaveSecrets(const TessaryOptions& opts, const std::string& path);

struct LoadedValues {
  json::Value tree;     // values with the secrets merged in
  bool loaded = false;  // either file existed with content
};
Result<LoadedValues> LoadHelmValues(utils::CliProgressReporter& r, const std::string& values_path,
                                    const std::string& secrets_path, bool non_interactive,
                                    bool remove, term::Stdio stdio = {});

struct InstallOptions {
  std::optional<bool> no_management_crds;
  std::optional<bool> simple_test_install;
};
Result<InstallOptions> GetInstallOptions(const json::Value& values);

Result<void> SetTessaryOptionsAndDefaults(TessaryOptions& opts, utils::CliProgressReporter& r,
                                          const json::Value& values);
Result<void> SetInfraOptionsAndDefaults(InfrastructureOptions& infra, utils::CliProgressReporter& r,
                                        const json::Value& values);

// The host of a URL text without its port; "" when it has none.
std::string URLHost(std::string_view url);

}  // namespace tq::cmd::install::conf
