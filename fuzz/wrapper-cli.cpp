// The wrapper's command line: any argv is parsed without a crash or an escaped
// exception, and a refusal is "Error: <message>" followed by the help
// of the root command or of packageOnly, the same text that help shows.

#include "fuzz/harness.h"
#include "fuzz/targets.h"

namespace {

using namespace diagsnap::fuzz;

bool EndsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string rootHelp = ParseWrapperCommandLine({"--help"}).text;
  static const std::string packageOnlyHelp = ParseWrapperCommandLine({"packageOnly", "--help"}).text;
  Check(!rootHelp.empty() && !packageOnlyHelp.empty() && rootHelp != packageOnlyHelp, "both commands have help");

  const std::vector<std::string> args = SplitArgv(AsText(data, size));
  const WrapperLine line = ParseWrapperCommandLine(args);
  switch (line.action) {
    case WrapperLine::Action::Run:
      break;
    case WrapperLine::Action::Help:
      Check(line.text == rootHelp || line.text == packageOnlyHelp, "help is one command's help", line.text);
      break;
    case WrapperLine::Action::Refuse: {
      Check(line.text.starts_with("Error: "), "a refusal starts with Error:", line.text);
      const std::string* help = nullptr;
      for (const std::string* candidate : {&rootHelp, &packageOnlyHelp}) {
        if (EndsWith(line.text, "\n" + *candidate)) help = candidate;
      }
      Check(help != nullptr, "a refusal ends with a command's help", line.text);
      const size_t messageEnd = line.text.size() - help->size() - 1;
      Check(messageEnd > 7, "a refusal says why", line.text);
      break;
    }
  }
  return 0;
}
