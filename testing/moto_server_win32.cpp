// The moto emulator is a Python program of the build machine; the Windows
// test programs skip the tests that need it.
#include "testing/aws_fakes.h"
#include "testing/temp_dir.h"

namespace tq::testing {

MotoServer* MotoServer::Shared(std::string* why) {
  if (why != nullptr) *why = "moto_server does not run in the Windows build";
  return nullptr;
}

MotoServer::~MotoServer() = default;

}  // namespace tq::testing
