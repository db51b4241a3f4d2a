#pragma once
// One collection run: the collector script is started with the collector's own
// options, and the archive it leaves in the working directory goes to Wrap.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/run_status.h"
#include "wrapper/failure.h"

namespace diagsnap::redact {
class Redactor;
}

namespace diagsnap::wrapper {

// Exit status of the program when the collector script cannot start or fails.
inline constexpr int kScriptFailureStatus = 2;

// Why the collector script did not succeed.
struct ScriptEnd {
  std::string text;      // "exit status 3", "signal: killed", or why it could not start
  int wait_status = -1;  // as waitpid gave it; -1 when it never ran
};

struct ExecConfig {
  // The text settings hold exactly what was typed; nothing is parsed or checked.
  std::string ScriptFile;
  std::string Namespaces;
  std::string MaxFileSize = "500";
  std::string LocalTimeout;
  std::string GlobalTimeout;
  std::string SESQPort = "26380";
  bool Kubectl = true;  // stored only: the collector chooses its client itself
  bool OC = false;
  bool PrivateKeys = false;
  bool NoClean = false;
  bool Debug = true;
  bool Verbose = true;
  std::string Parallel;  // limit on concurrent client commands; empty: the collector's own
  // Passed on as typed when given (empty: the collector's own default).
  std::string CommandTimeout;
  std::string RunTimeout;
  std::string Context;
  std::string Kubeconfig;
  // The log bounds, as typed when given (an empty value too: the collector
  // refuses it as any malformed bound); none when not given.
  std::optional<std::string> Since;
  std::optional<std::string> SinceTime;
  std::optional<std::string> Tail;
  std::optional<std::string> MaxLogSize;
  // Passed on as --redact and --redact-rules=<path> (which implies it); the
  // wrapper checks the rules before the collector starts.
  bool Redact = false;
  std::string RedactRules;
  // Built from them when the command line is settled: the package is redacted
  // with it if the collector's archive turns out not to be.
  std::shared_ptr<const redact::Redactor> Redactor;

  // The script's argument list: ScriptFile first, then the options derived from
  // the settings, without the trailing "--packaged-execution".
  std::vector<std::string> collectorArguments() const;

  // Everything up to the hand-over: logs, clears the old archive, runs the
  // script and prints the success line. Gives the package path for Wrap.
  // A script that fails, an old archive that cannot be removed or is still
  // there afterwards are logged ("Script failed: ...") and end the run with the
  // plain line "Error executing..." and kScriptFailureStatus. An interrupted
  // collector ends it with 130/143 and is not packaged; when it left an
  // archive, a line names it and the last line is the packageOnly command
  // that packages it.
  Outcome<std::string> runCollector() const;

  // Claims the package's temporary directory (see claimWrap), runs the
  // collector and packages its archive under that claim.
  Outcome<> Execute() const;
};

// Removes path and anything below it; absence is no error.
std::expected<void, std::string> deleteFile(const std::string& path);

// Runs the script directly (no shell, no search along PATH) with args as its
// argument list, args[0] included; standard input from the null device, output
// shared with the wrapper. Succeeds only when the script ends with status 0.
// The script runs in its own process group and receives the wrapper's interrupts.
std::expected<void, ScriptEnd> executeCommand(const std::string& scriptPath, const std::vector<std::string>& args);

}  // namespace diagsnap::wrapper
