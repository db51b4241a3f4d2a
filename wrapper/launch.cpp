#include "wrapper/launch.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "common/errors.h"
#include "common/process.h"
#include "common/try.h"
#include "wrapper/interrupts.h"
#include "wrapper/logger.h"
#include "wrapper/cli.h"
#include "wrapper/wrap.h"
#include "common/text.h"
#include "wrapper/fs_helpers.h"

namespace diagsnap::wrapper {
namespace {

// "c.sh --namespaces=ns1 --debug": the program, then each argument after argv[0].
std::string describeProcess(const std::string& scriptPath, const std::vector<std::string>& args) {
  std::string out = scriptPath;
  for (size_t i = 1; i < args.size(); ++i) out += " " + args[i];
  return out;
}

std::unexpected<Failure> scriptFailure(const std::string& reason) {
  logf("Script failed: {}", reason);
  return std::unexpected(Failure{"Error executing...", kScriptFailureStatus, /*plain=*/true});
}

// The file clock's own coarse reading: a file written after this moment never
// carries an earlier time.
struct timespec coarseNow() {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return now;
}

// Whether the file at path was last written before since. A file server's
// clock may run a little behind this host's: a few seconds of that are allowed.
bool olderThan(const std::string& path, const struct timespec& since) {
  constexpr time_t kClockSkewSeconds = 2;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return false;
  return st.st_mtim.tv_sec < since.tv_sec - kClockSkewSeconds;
}

// 130/143 when the run was interrupted: by a signal to the wrapper (passed on to
// the collector), or the collector's own (its exit status, or its death by it).
int interruptedStatus(const std::expected<void, ScriptEnd>& ran) {
  if (!ran && ran.error().wait_status >= 0) {
    const int w = ran.error().wait_status;
    for (const int signal : kForwardedSignals) {
      if (WIFEXITED(w) && WEXITSTATUS(w) == interruptStatus(signal)) return interruptStatus(signal);
      if (WIFSIGNALED(w) && WTERMSIG(w) == signal) return interruptStatus(signal);
    }
  }
  if (const int signal = receivedInterrupt(); signal != 0) return interruptStatus(signal);
  return 0;
}

// A word the shell reads back as it is; an empty one stays a word.
std::string shellWord(const std::string& word) { return word.empty() ? "''" : ShellQuoted(word); }

// This program as the user can start it again: the file it runs from, else its name.
std::string ownProgram() {
  std::error_code ec;
  const std::string self = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  return ec || self.empty() ? std::string(kProgramName) : self;
}

// The partial archive holds what was collected up to the interrupt: the last
// line tells how to package it.
std::unexpected<Failure> collectorInterrupted(int status, const std::string& packagePath) {
  struct stat st {};
  if (::lstat(packagePath.c_str(), &st) != 0) {
    return failWith(fmt::format("The collector was interrupted (status {}) and left no archive; nothing was "
                                "packaged",
                                status),
                    status);
  }
  logf("The collector was interrupted (status {}); its partial archive is not packaged: {}", status, packagePath);
  return failWith(fmt::format("To package what it collected: {} {} -f {}", shellWord(ownProgram()),
                              kPackageOnlyCommandName, shellWord(packagePath)),
                  status);
}

}  // namespace

std::vector<std::string> ExecConfig::collectorArguments() const {
  std::vector<std::string> args{ScriptFile};
  if (!Namespaces.empty()) args.push_back("--namespaces=" + Namespaces);
  // Compared as typed: "0500" is not the default and is passed on.
  if (MaxFileSize != "500") args.push_back("--max-file-size=" + MaxFileSize);
  if (!LocalTimeout.empty()) args.push_back("--lt=" + LocalTimeout);
  if (!GlobalTimeout.empty()) args.push_back("--gt=" + GlobalTimeout);
  if (SESQPort != "26380") args.push_back("--sesq-port=" + SESQPort);
  if (OC) args.push_back("--oc");
  if (PrivateKeys) args.push_back("--private-keys");
  if (NoClean) args.push_back("--noclean");
  if (Debug) args.push_back("--debug");
  if (Verbose) args.push_back("--verbose");
  if (!Parallel.empty()) args.push_back("--parallel=" + Parallel);
  if (!CommandTimeout.empty()) args.push_back("--command-timeout=" + CommandTimeout);
  if (!RunTimeout.empty()) args.push_back("--run-timeout=" + RunTimeout);
  if (!Context.empty()) args.push_back("--context=" + Context);
  if (!Kubeconfig.empty()) args.push_back("--kubeconfig=" + Kubeconfig);
  if (Since) args.push_back("--since=" + *Since);
  if (SinceTime) args.push_back("--since-time=" + *SinceTime);
  if (Tail) args.push_back("--tail=" + *Tail);
  if (MaxLogSize) args.push_back("--max-log-size=" + *MaxLogSize);
  if (Redact || !RedactRules.empty()) args.push_back("--redact");
  if (!RedactRules.empty()) args.push_back("--redact-rules=" + RedactRules);
  return args;
}

Outcome<std::string> ExecConfig::runCollector() const {
  logf("Initialize Script: {}, for namespaces are: {}", ScriptFile, Namespaces);
  std::vector<std::string> args = collectorArguments();
  const std::string packagePath = workingDirectoryOrEmpty() + "/" + kPackagedArchiveName;

  // A stale archive from an earlier run must not be taken for this run's result.
  if (auto cleared = deleteFile(packagePath); !cleared) {
    logLine("Old package cleanup failed.");
    return scriptFailure("old collected archive cannot be removed: " + cleared.error());
  }

  args.push_back("--packaged-execution");
  const struct timespec started = coarseNow();
  auto ran = executeCommand(ScriptFile, args);
  if (const int status = interruptedStatus(ran); status != 0) return collectorInterrupted(status, packagePath);
  // After its run time limit the collector packs what it had collected: that is still packaged.
  const bool timeLimited = !ran && ran.error().wait_status >= 0 && WIFEXITED(ran.error().wait_status) &&
                           WEXITSTATUS(ran.error().wait_status) == kExitRunTimedOut;
  if (!ran && !timeLimited) return scriptFailure(ran.error().text);
  if (olderThan(packagePath, started)) {
    return scriptFailure("collected archive " + packagePath + " is older than this run, not packaged");
  }

  std::fputs(timeLimited ? "The collector stopped at its run time limit; the package holds what it collected.\n"
                         : "Script is executed successfully.\n",
             stdout);
  std::fflush(stdout);
  return packagePath;
}

Outcome<> ExecConfig::Execute() const {
  // Without it the archive's place, and the lock beside it, would be taken from "/".
  const std::string cwd = workingDirectoryOrEmpty();
  if (cwd.empty()) return scriptFailure("the working directory cannot be found");
  // Held from before the old archive is cleared until the package is made.
  const auto claim = TRY(claimWrap(cwd + "/" + kPackagedArchiveName, "", ""));
  const auto packagePath = TRY(runCollector());
  if (auto source = checkSource(packagePath); !source) return source;
  return wrapClaimed(claim.paths, Redactor, /*collectorRedacts=*/true);
}

std::expected<void, std::string> deleteFile(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return std::unexpected("lstat " + path + ": " + SystemErrorText(errno));
  }
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  if (ec) return std::unexpected("unlinkat " + path + ": " + SystemErrorText(ec.value()));
  return {};
}

std::expected<void, ScriptEnd> executeCommand(const std::string& scriptPath, const std::vector<std::string>& args) {
  logf("Script is: {}\n", scriptPath);
  logf("Command is: [{}]\n", Joined(args, " "));

  SpawnRequest request;
  request.argv = args;
  request.program = scriptPath;
  request.search_path = false;  // a bare name is a file in the working directory, never a PATH lookup
  request.out = Stream::Inherit;
  request.err = Stream::Inherit;

  logf("Executing command: {}\n", describeProcess(scriptPath, args));
  std::fflush(stdout);
  auto run = runForwardingInterrupts(request);
  if (!run) return std::unexpected(ScriptEnd{"start " + scriptPath + ": " + run.error()});
  if (!run->Succeeded()) return std::unexpected(ScriptEnd{DescribeExit(run->wait_status), run->wait_status});
  return {};
}

}  // namespace diagsnap::wrapper
