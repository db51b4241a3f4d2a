// diagsnap-wrapper: runs a collection through the collector script and turns
// its archive into a Triage package, or packages an earlier archive.

#include <string>
#include <vector>

#include "wrapper/cli.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return diagsnap::wrapper::runCommandLine(args);
}
