// Runs of `tq install` on AWS (an AwsInstallWorld) killed with SIGKILL at a
// chosen moment, and the account's state as the aws command line lists it,
// to show that the next run resumes and that removal takes exactly what
// the platform marked.
//
//   KillPoint kill{.after_requests = 40, .answered = true};
//   auto run = RunKilled(world, world.InfraArgs(), kill);   // run->killed
//   auto state = ListAccount(world);                        // by type
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "lib/base/result.h"
#include "testing/run_tq.h"

namespace tq::testing {

class AwsInstallWorld;

// Where a run dies. With `after_requests` n, the n-th cloud request either
// never reaches the cloud (`answered` false) or is carried out and the run
// dies before it hears the answer (`answered` true: a create whose result
// is lost). With `after_delay`, the run dies that long after it started,
// wherever it is. Neither set: the run is not killed.
struct KillPoint {
  int after_requests = 0;
  bool answered = false;
  std::chrono::milliseconds after_delay{0};
};

struct KilledRun {
  RunResult result;
  bool killed = false;  // the kill point came while the run lived
  int requests = 0;     // cloud requests it made
  std::chrono::milliseconds wall{0};
};

// Runs tq-fakeclouds with `args` in `world`, from an empty proxy log.
Result<KilledRun> RunKilled(AwsInstallWorld& world, std::vector<std::string> args,
                            KillPoint kill = {});

// The `aws` command line against the world's moto (not through the proxy,
// so its log stays as it is): the JSON answers of the commands, in order,
// or the first one's failure. The commands run one after another in one
// interpreter (each `aws` start costs about a second).
Result<std::vector<std::string>> AwsCli(AwsInstallWorld& world,
                                        const std::vector<std::vector<std::string>>& commands);

// The account's objects as the aws command line lists them: per type
// ("vpc", "subnet", "role", ...) one line per object with its name, what
// does not depend on the run (no identifiers) and "managed" or "unmanaged"
// by the platform's mark; sorted. Moto's default VPC and what is in it are
// left out.
using CloudState = std::map<std::string, std::vector<std::string>>;
Result<CloudState> ListAccount(AwsInstallWorld& world);

// The difference of two states, one line per object, empty when they agree.
std::string DiffStates(const CloudState& want, const CloudState& got);

}  // namespace tq::testing
