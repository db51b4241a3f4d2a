#pragma once
// The wrapper's command line: the root command "diagsnap-wrapper-linux", which
// runs a collection and packages its archive, and "packageOnly", which packages
// an archive collected earlier; beside them the generated "help" and
// "completion" sub-commands and --version.

#include <memory>
#include <string>
#include <vector>

#include "wrapper/launch.h"

namespace diagsnap::redact {
class Redactor;
}

namespace diagsnap::wrapper {

inline constexpr const char* kRootCommandName = "diagsnap-wrapper-linux";
inline constexpr const char* kPackageOnlyCommandName = "packageOnly";
inline constexpr const char* kHelpCommandName = "help";
inline constexpr const char* kCompletionCommandName = "completion";
// The installed program's name: what --version prints and the shells complete.
inline constexpr const char* kProgramName = "diagsnap-wrapper";

struct PackageOnlyArgs {
  std::string sourcefile;
  std::string destinationfile;  // empty: Wrap's default beside the source
  std::string tempfilepath;     // empty: Wrap's default beside the source
  bool redact = false;
  std::string redactRules;      // --redact-rules, which implies --redact
  // Built from the two when parsing, so a bad rule is refused before anything is unpacked; null: no redaction.
  std::shared_ptr<const redact::Redactor> redactor;
};

// What a command line asks for, decided without running anything.
struct CommandLine {
  enum class Action {
    RunRoot,         // exec holds the settings
    RunPackageOnly,  // package holds the paths
    ShowHelp,        // text is a help, the version line or a completion script, for standard output
    Refuse,          // text is the error line and the usage, for standard error
  };
  Action action = Action::Refuse;
  ExecConfig exec;
  PackageOnlyArgs package;
  std::string text;
};

// args are the process arguments without argv[0].
CommandLine parseCommandLine(const std::vector<std::string>& args);

// Program entry: parses, runs the chosen command and gives the exit status
// (0 done or help, 1 refused command line, else the status of the Failure that
// ended the run, whose line is written here and nowhere else).
int runCommandLine(const std::vector<std::string>& args);

// Writes a run's fatal line and gives its exit status (0 for success).
int finishRun(const Outcome<>& outcome);

}  // namespace diagsnap::wrapper
