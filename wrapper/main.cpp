// diagsnap-wrapper: runs a collection through the collector script and turns
// its archive into a Triage package, or packages an earlier archive.

#include <signal.h>

#include <string>
#include <vector>

#include "common/io.h"
#include "wrapper/cli.h"

int main(int argc, char** argv) {
  diagsnap::KeepStandardStreamsOpen();
  // A reader that went away (`| head`) must not cost the package: writes to a
  // closed stream fail and are let go. Children start with SIGPIPE at its default.
  ::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return diagsnap::wrapper::runCommandLine(args);
}
