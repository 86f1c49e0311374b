// A manifest that does not parse is quoted in the error: whatever the
// bytes, the quote stays short, drives no terminal, and never shows the
// value of a Secret.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "cli/pkg/cmd/utils/manifest.h"

namespace {

constexpr std::string_view kPlanted = "PLANTEDs3cr3tZq9";

// Only tabs and line feeds of the control characters; no C1 controls.
bool Printable(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7f) return false;
    if (c == 0xc2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) < 0xa0) return false;
  }
  return true;
}

void CheckError(std::string_view text, bool secret) {
  if (text.size() > 2 * tq::cmd::utils::kMaxManifestExcerpt + 600) __builtin_trap();
  if (!Printable(text)) __builtin_trap();
  if (secret && text.find(kPlanted) != std::string_view::npos) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // One input in 32 is made huge: each costs as much as hundreds of others.
  const uint8_t pick = data[0] % 32;
  const uint8_t mode = pick == 31 ? 3 : pick % 3;
  std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string text;
  bool secret = false;
  switch (mode) {
    case 0:  // the bytes as they are
      text = in;
      break;
    case 1:    // a Secret with a planted value, the bytes after it
    case 2: {  // and before its data
      secret = true;
      // No separator line: the planted values must stay in the Secret's
      // own document, not start one that says nothing of its kind.
      std::string bytes(in);
      for (size_t at = bytes.find("---"); at != std::string::npos; at = bytes.find("---", at)) {
        bytes[at + 1] = ' ';
      }
      text = "apiVersion: v1\nkind: Secret\nmetadata:\n  name: s\n";
      if (mode == 2) text += bytes;
      text += "stringData:\n  k: " + std::string(kPlanted) + "\n  j: !!int " +
              std::string(kPlanted) + "\n";
      if (mode == 1) text += bytes;
      break;
    }
    case 3: {  // huge: the bytes repeated to at least 64 KiB, only quoted
      // Copied with memcpy: instrumented appends of a few bytes each would
      // take most of the time.
      if (in.empty()) return 0;
      const size_t copies = ((size_t{64} << 10) + in.size() - 1) / in.size();
      text.resize(copies * in.size());
      for (size_t i = 0; i < copies; ++i)
        std::memcpy(text.data() + i * in.size(), in.data(), in.size());
      std::string excerpt = tq::cmd::utils::ManifestExcerpt(text, in);
      if (excerpt.size() > tq::cmd::utils::kMaxManifestExcerpt) __builtin_trap();
      CheckError(excerpt, false);
      return 0;
    }
  }
  std::string excerpt = tq::cmd::utils::ManifestExcerpt(text, in);
  if (excerpt.size() > tq::cmd::utils::kMaxManifestExcerpt) __builtin_trap();
  CheckError(excerpt, secret);
  auto docs = tq::cmd::utils::ParseDocument(std::string_view(text));
  if (!docs) CheckError(docs.error().Text(), secret);
  return 0;
}
