// Runs every saved input of one fuzz target through it once, in the
// sanitizer build of the tests: what the fuzzers found stays fixed on
// machines where the clang fuzzing build does not run.
//   tq_fuzz_replay <target> <dir>...
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

#include "fuzz/replay_targets.h"

namespace {

// The input being run, named when a sanitizer stops the program.
std::string current;

void NameInput() { std::fprintf(stderr, "tq_fuzz_replay: on input %s\n", current.c_str()); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: tq_fuzz_replay <target> <dir>...\n");
    return 2;
  }
  const std::string_view name = argv[1];
  tq::fuzz::TestOneInput* run = nullptr;
  for (const tq::fuzz::Target& t : tq::fuzz::Targets()) {
    if (t.name == name) run = t.run;
  }
  if (run == nullptr) {
    std::fprintf(stderr, "tq_fuzz_replay: no fuzz target %s\n", argv[1]);
    return 2;
  }
  std::vector<std::filesystem::path> files;
  for (int i = 2; i < argc; ++i) {
    std::error_code ec;
    // A target may have no saved inputs yet.
    if (!std::filesystem::exists(argv[i], ec)) continue;
    for (const auto& e : std::filesystem::directory_iterator(argv[i], ec)) {
      if (e.is_regular_file()) files.push_back(e.path());
    }
    if (ec) {
      std::fprintf(stderr, "tq_fuzz_replay: %s: %s\n", argv[i], ec.message().c_str());
      return 1;
    }
  }
  // In name order, so that a failure names the same input on every run.
  std::sort(files.begin(), files.end());
#if defined(__SANITIZE_ADDRESS__)
  __sanitizer_set_death_callback(NameInput);
#endif
  // The empty input first, as the fuzzer does.
  static const uint8_t kNone = 0;
  current = "(empty)";
  run(&kNone, 0);
  for (const auto& f : files) {
    std::ifstream in(f, std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.eof() && in.fail()) {
      std::fprintf(stderr, "tq_fuzz_replay: cannot read %s\n", f.c_str());
      return 1;
    }
    current = f.string();
#if !defined(__SANITIZE_ADDRESS__)
    NameInput();  // no report to hang it on
#endif
    run(reinterpret_cast<const uint8_t*>(data.data()), data.size());
  }
  std::printf("%s: %zu inputs ran clean\n", argv[1], files.size());
  return 0;
}
