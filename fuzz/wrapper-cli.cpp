// The wrapper's command line: any argv is parsed without a crash or an escaped
// exception, what it shows is a command's help (the same text "--help" shows)
// or the version line, and a refusal is "Error: <message>" followed by the help
// of the root command or of one of its sub-commands.

#include <algorithm>

#include "fuzz/harness.h"
#include "fuzz/targets.h"

namespace {

using namespace diagsnap::fuzz;

bool EndsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

// The help of the root command and of each sub-command, as "--help" shows it.
std::vector<std::string> AllHelpTexts() {
  std::vector<std::string> texts{ParseWrapperCommandLine({"--help"}).text};
  for (const std::string& name : WrapperSubcommandNames()) texts.push_back(ParseWrapperCommandLine({name, "--help"}).text);
  for (const std::string& text : texts) Check(!text.empty(), "every command has help");
  return texts;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<std::string> helps = AllHelpTexts();
  static const std::string version = ParseWrapperCommandLine({"--version"}).text;

  const std::vector<std::string> args = SplitArgv(AsText(data, size));
  const WrapperLine line = ParseWrapperCommandLine(args);
  switch (line.action) {
    case WrapperLine::Action::Run:
      break;
    case WrapperLine::Action::Help:
      Check(line.text == version || std::find(helps.begin(), helps.end(), line.text) != helps.end(),
            "what is shown is one command's help or the version line", line.text);
      break;
    case WrapperLine::Action::Refuse: {
      Check(line.text.starts_with("Error: "), "a refusal starts with Error:", line.text);
      const std::string* help = nullptr;
      for (const std::string& candidate : helps) {
        if (EndsWith(line.text, "\n" + candidate)) help = &candidate;
      }
      Check(help != nullptr, "a refusal ends with a command's help", line.text);
      const size_t messageEnd = line.text.size() - help->size() - 1;
      Check(messageEnd > 7, "a refusal says why", line.text);
      break;
    }
  }
  return 0;
}
