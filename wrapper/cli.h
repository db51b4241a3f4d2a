#pragma once
// The wrapper's command line: the root command "diagsnap-wrapper-linux", which
// runs a collection and packages its archive, and "packageOnly", which packages
// an archive collected earlier.

#include <string>
#include <vector>

#include "wrapper/launch.h"

namespace diagsnap::wrapper {

inline constexpr const char* kRootCommandName = "diagsnap-wrapper-linux";
inline constexpr const char* kPackageOnlyCommandName = "packageOnly";

struct PackageOnlyArgs {
  std::string sourcefile;
  std::string destinationfile;  // empty: Wrap's default beside the source
  std::string tempfilepath;     // empty: Wrap's default beside the source
};

// What a command line asks for, decided without running anything.
struct CommandLine {
  enum class Action {
    RunRoot,         // exec holds the settings
    RunPackageOnly,  // package holds the paths
    ShowHelp,        // text is the help, for standard output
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
