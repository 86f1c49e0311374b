// The moto server runs as a child process of the test program.
#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include "lib/os/process.h"
#include "testing/aws_fakes.h"
#include "testing/temp_dir.h"

namespace tq::testing {
namespace {

// The lower end of the range the kernel hands out for port 0.
int EphemeralLow() {
  int low = 32768;
  if (FILE* f = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
    if (std::fscanf(f, "%d", &low) != 1) low = 32768;
    std::fclose(f);
  }
  return low;
}

// A port for the emulator that no other test can be given meanwhile: below
// the range of port 0, so no fake server bound to port 0 takes it before the
// emulator starts (whose readiness probe would then reach that server), and
// held by a lock file, so that test programs starting emulators side by side
// pick different ones. The lock goes with the program.
int ReservePort() {
  static std::mt19937 pick(std::random_device{}());
  const int high = EphemeralLow();
  const int low = std::max(1024, high - 12000);
  for (int attempt = 0; attempt < 200; ++attempt) {
    int port = std::uniform_int_distribution<int>(low, high - 1)(pick);
    std::string lock = (std::filesystem::temp_directory_path() /
                        ("tq-test-port-" + std::to_string(port) + ".lock"))
                           .string();
    int lfd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lfd < 0) continue;
    if (::flock(lfd, LOCK_EX | LOCK_NB) != 0) {
      ::close(lfd);
      continue;
    }
    // Free now, as far as this machine knows.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    const bool free = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    if (fd >= 0) ::close(fd);
    if (free) return port;  // the lock file stays open
    ::close(lfd);
  }
  return 0;
}

// Loaded at the emulator's start (through PYTHONPATH), before moto reads
// its AWS managed policies: every account's IAM starts from those the
// system attaches instead of all 1,500 of them, whose parsing took about a
// second after each reset and for each new account. Without this file the
// emulator loads them all, as before, only slower.
constexpr char kSiteCustomize[] = R"(import os
_names = os.environ.get("TQ_MOTO_AWS_POLICIES")
if _names:
    try:
        import json
        import moto.iam.models as _models
        _keep = set(_names.split(","))
        _all = json.loads(_models.aws_managed_policies_data)
        _models.aws_managed_policies_data = json.dumps(
            {k: v for k, v in _all.items() if k in _keep})
    except Exception as e:  # an emulator of another shape: all of them
        import sys
        print("tq: all AWS managed policies are loaded:", e, file=sys.stderr)
)";

// The AWS managed policies the code and its tests name (by policy name,
// without the path).
constexpr char kManagedPolicies[] =
    "AdministratorAccess,AmazonEBSCSIDriverPolicy,AmazonEC2ContainerRegistryReadOnly,"
    "AmazonEKSClusterPolicy,AmazonEKSServicePolicy,AmazonEKSWorkerNodePolicy,"
    "AmazonEKS_CNI_Policy,PowerUserAccess,ReadOnlyAccess";

// A private directory holding the start-up file; null when it cannot be made.
std::unique_ptr<TempDir> WriteSiteCustomize() {
  auto dir = TempDir::Create("tq-moto");
  if (!dir || !dir->Write("sitecustomize.py", kSiteCustomize)) return nullptr;
  return std::make_unique<TempDir>(std::move(*dir));
}

}  // namespace

MotoServer* MotoServer::Shared(std::string* why) {
  static std::once_flag once;
  static std::unique_ptr<MotoServer> shared;
  static std::string reason;
  std::call_once(once, [] {
    auto path = os::LookPath("moto_server");
    if (!path) {
      reason = "moto_server is not on PATH";
      return;
    }
    int port = ReservePort();
    if (port == 0) {
      reason = "no free port for moto_server";
      return;
    }
    auto m = std::unique_ptr<MotoServer>(new MotoServer());
    m->url_ = "http://127.0.0.1:" + std::to_string(port);
    std::string port_text = std::to_string(port);
    std::string exe = *path;
    m->site_dir_ = WriteSiteCustomize();
    std::string python_path = m->site_dir_ ? m->site_dir_->Path() : "";
    if (const char* old = std::getenv("PYTHONPATH"); old != nullptr && *old != '\0') {
      python_path += python_path.empty() ? old : std::string(":") + old;
    }
    pid_t pid = ::fork();
    if (pid == 0) {
      ::setpgid(0, 0);
      // The emulator ends with the test program, even one that crashed.
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      ::setenv("MOTO_IAM_LOAD_MANAGED_POLICIES", "true", 1);
      if (m->site_dir_) {
        ::setenv("PYTHONPATH", python_path.c_str(), 1);
        ::setenv("TQ_MOTO_AWS_POLICIES", kManagedPolicies, 1);
      }
      int null = ::open("/dev/null", O_WRONLY);
      if (null >= 0) {
        ::dup2(null, 1);
        ::dup2(null, 2);
      }
      ::execl(exe.c_str(), exe.c_str(), "-H", "127.0.0.1", "-p", port_text.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    if (pid < 0) {
      reason = "fork failed";
      return;
    }
    m->pid_ = pid;
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(2);
    client.set_read_timeout(2);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      if (auto resp = client.Get("/moto-api/"); resp && resp->status == 200) {
        shared = std::move(m);
        return;
      }
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        m->pid_ = -1;
        reason = "moto_server exited at start";
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    reason = "moto_server did not answer within 30 s";
  });
  if (!shared && why) *why = reason;
  return shared.get();
}

MotoServer::~MotoServer() {
  if (pid_ > 0) {
    ::kill(-pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

}  // namespace tq::testing
