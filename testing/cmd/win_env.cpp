// Runs a program with some variables set, for the end-to-end tests of the
// Windows build: wine sets USERPROFILE, HOMEDRIVE and HOMEPATH of a program
// it starts from the build machine itself, whatever that machine's
// environment holds, but keeps what a Windows parent passes on.
//   tq-win-env NAME=value... -- program args...
#include <iostream>
#include <string>
#include <vector>

#include "lib/os/process.h"

int main(int argc, char** argv) {
  tq::os::Command cmd;
  int i = 1;
  for (; i < argc && std::string(argv[i]) != "--"; ++i) cmd.extra_env.push_back(argv[i]);
  for (++i; i < argc; ++i) cmd.argv.push_back(argv[i]);
  if (cmd.argv.empty()) {
    std::cerr << "usage: tq-win-env NAME=value... -- program args...\n";
    return 2;
  }
  auto r = tq::os::Run(cmd);
  if (!r) {
    std::cerr << "tq-win-env: " << r.error().Text() << "\n";
    return 127;
  }
  return r->exit_code;
}
