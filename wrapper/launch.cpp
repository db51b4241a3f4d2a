#include "wrapper/launch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "common/errors.h"
#include "common/process.h"
#include "wrapper/logger.h"
#include "wrapper/render.h"

namespace diagsnap::wrapper {
namespace {

std::string currentDirectory() {
  std::error_code ec;
  std::string cwd = std::filesystem::current_path(ec).string();
  if (ec) {
    logLine("Couldn't get Working Directory.");
    return {};
  }
  return cwd;
}

std::string joinWords(const std::vector<std::string>& words, size_t from) {
  std::string out;
  for (size_t i = from; i < words.size(); ++i) {
    if (i > from) out += ' ';
    out += words[i];
  }
  return out;
}

// "c.sh --namespaces=ns1 --debug": the program, then each argument after argv[0].
std::string describeProcess(const std::string& scriptPath, const std::vector<std::string>& args) {
  std::string out = scriptPath;
  for (size_t i = 1; i < args.size(); ++i) out += " " + args[i];
  return out;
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
  return args;
}

std::expected<std::string, std::string> ExecConfig::runCollector() const {
  logf("Initialize Script: {}, for namespaces are: {}", ScriptFile, Namespaces);
  std::vector<std::string> args = collectorArguments();
  const std::string packagePath = currentDirectory() + "/" + kPackageFileName;

  // A stale archive from an earlier run must not be taken for this run's result.
  if (!deleteFile(packagePath)) logLine("Old package cleanup failed.");

  args.push_back("--packaged-execution");
  if (auto ran = executeCommand(ScriptFile, args); !ran) return std::unexpected(ran.error());

  std::fputs("Script is executed successfully.\n", stdout);
  std::fflush(stdout);
  return packagePath;
}

Outcome<> ExecConfig::Execute() const {
  auto packagePath = runCollector();
  if (!packagePath) {
    logf("Script failed: {}", packagePath.error());
    return std::unexpected(Failure{"Error executing...", kScriptFailureStatus, /*plain=*/true});
  }
  return Wrap(*packagePath, "", "");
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

std::expected<void, std::string> executeCommand(const std::string& scriptPath, const std::vector<std::string>& args) {
  logf("Script is: {}\n", scriptPath);
  logf("Command is: [{}]\n", joinWords(args, 0));

  SpawnRequest request;
  request.argv = args;
  request.program = scriptPath;
  request.search_path = false;  // a bare name is a file in the working directory, never a PATH lookup
  request.out = Stream::Inherit;
  request.err = Stream::Inherit;

  logf("Executing command: {}\n", describeProcess(scriptPath, args));
  std::fflush(stdout);
  auto run = RunProcess(request);
  if (!run) return std::unexpected("start " + scriptPath + ": " + run.error());
  if (!run->Succeeded()) return std::unexpected(DescribeExit(run->wait_status));
  return {};
}

}  // namespace diagsnap::wrapper
