// Saving manifests under --path. The names come from the platform, so each
// must stay inside the output directory; all are checked and parsed before
// anything is written.
#include <cctype>
#include <filesystem>

#include "cli/pkg/cmd/tq/application/deploy.h"
#include "lib/base/gofmt.h"
#include "lib/os/file.h"
#include "pkg/apiserver/types/appmanifests/manifests.h"

namespace tq::cmd::application {
namespace {

namespace manifests = ::tq::apiserver::types::appmanifests;

// Directories made here are 0750; files are written whole with 0644 (they
// feed `kubectl apply -k`, so nobody else may change them).
constexpr int kDirMode = 0750;
constexpr int kFileMode = 0644;

}  // namespace

Result<void> CheckManifestName(std::string_view name) {
  auto refuse = [&](std::string_view why) {
    return Errorf("refusing manifest name {}: {}", Quote(name), why);
  };
  if (name.empty()) return refuse("the name is empty");
  if (name.find('\0') != std::string_view::npos) return refuse("the name holds a NUL character");
  if (name.front() == '/') return refuse("the name is an absolute path");
  if (name.find('\\') != std::string_view::npos) return refuse("the name holds a backslash");
  if (name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':') {
    return refuse("the name starts with a drive");
  }
  size_t at = 0;
  while (at <= name.size()) {
    size_t end = name.find('/', at);
    if (end == std::string_view::npos) end = name.size();
    if (name.substr(at, end - at) == "..") return refuse("the name leaves the output directory");
    at = end + 1;
  }
  return Ok();
}

Result<void> DeployApplicationOptions::save(const manifests::ManifestList& list) {
  if (Path.empty()) return Error("path was not specified");
  for (const auto& m : list.items) TQ_TRY(CheckManifestName(m.name));
  if (auto made = os::MkdirAll(Path, kDirMode); !made) {
    return made.error().Within(
        fmt::format("could not create directory {}: {}", Path, made.error().Text()));
  }
  if (Eject) {
    for (const std::string& dir : {AppEnv, std::string("base")}) {
      if (!os::MkdirAll(Path + "/" + dir, kDirMode)) {
        return Error("could not create directory for kustomize environment overlay");
      }
    }
  }
  TQ_TRY(manifests::ToUnstructured(list));
  for (const auto& m : list.items) {
    std::filesystem::path file = std::filesystem::path(Path) / m.name;
    // Only the directories above are made: a name in another one fails.
    std::error_code ec;
    if (!std::filesystem::is_directory(file.parent_path(), ec)) {
      return Errorf("open {}: no such file or directory", file.string());
    }
    TQ_TRY(os::WriteFileAtomic(file.string(), m.data, kFileMode, kDirMode));
  }
  return Ok();
}

}  // namespace tq::cmd::application
