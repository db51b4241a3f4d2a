#pragma once
// An in-process stand-in for the cluster client, driven by the same JSON fixture
// as tests/fakes/fake_kubectl.py (the part of it that traversal tests use:
// namespaces, pods, containers (with "env"), init containers, objects (with
// "object_data"), kinds, session stores,
// "listing_suffix", and the "fail" and "rendezvous" rules with their "without"
// words; "auth can-i" answers yes). It answers the
// client's lines of a ShellLine as that client would, applies the line's local
// pipes (tr, grep) and performs its redirection, so a whole traversal runs
// without starting a process per call. The traversal's local helpers (mkdir,
// the description search) are done in memory too; any other local line goes
// to the real shell.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "collector/command_runner.h"
#include "collector/shell_runner.h"

namespace diagsnap::testing {

using Argv = std::vector<std::string>;

class FakeCluster {
 public:
  explicit FakeCluster(const std::string& fixtureJson);

  // The record of running line (whose first word is the client) as the shell would.
  CommandRecord Answer(const ShellLine& line, const RunOptions& options);

  // Every call's words after the client, in call order.
  std::vector<Argv> Calls() const;
  // Calls the fake does not know: a wrong command line, not a failing cluster.
  std::vector<Argv> Unexpected() const;
  // The most calls that ever ran at once.
  int MostConcurrent() const;
  // The archive the tool last made in a container, and whether the container still holds its copy.
  std::string MadeArchive(const std::string& ns, const std::string& pod, const std::string& container) const;
  bool ArchiveLeftInContainer(const std::string& ns, const std::string& pod, const std::string& container) const;

 private:
  struct Answered {
    int status = 0;
    std::string out;
    std::string err;
  };
  Answered Run(const Argv& a);
  Answered Dump(const Argv& a);
  Answered Exec(const std::string& ns, const std::string& pod, const std::string& container, const Argv& command);
  Answered Copy(const std::string& ns, const std::string& source, const std::string& destination,
                const std::string& container);
  void Enter(const nlohmann::json* meeting);
  void Leave();

  nlohmann::json fixture_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Argv> calls_;
  std::vector<Argv> unexpected_;
  int running_ = 0;
  int most_ = 0;
  std::map<std::string, std::string> inContainer_;  // "<ns>/<pod>/<container>" -> the tool's archive in /tmp
  std::map<std::string, std::string> made_;
};

// A runner that answers client lines from a FakeCluster and runs every other
// line through the real shell.
class FakeClusterRunner : public CommandRunner {
 public:
  explicit FakeClusterRunner(std::shared_ptr<FakeCluster> cluster, std::string client = "kubectl")
      : cluster_(std::move(cluster)), client_(std::move(client)), shell_(64) {}
  CommandRecord Run(const ShellLine& line, const RunOptions& options) override;
  void Cancel() override;
  // Told every client call's words (after the client) once it has been answered,
  // so a test can stop the run at a known point.
  void OnAnswered(std::function<void(const Argv&)> answered);
  // Answers from another cluster from now on.
  void Use(std::shared_ptr<FakeCluster> cluster);
  std::shared_ptr<FakeCluster> Cluster() const;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<FakeCluster> cluster_;
  std::string client_;
  ShellRunner shell_;
  std::atomic<bool> cancelled_{false};
  std::function<void(const Argv&)> answered_;  // guarded by mutex_
};

}  // namespace diagsnap::testing
