#pragma once
// Shell completion scripts for the wrapper's command line. They are written
// from a description of the commands that the command-line module takes from
// its own parser, so a flag added there completes without a second list here.

#include <array>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace diagsnap::wrapper {

inline constexpr std::array<const char*, 3> kCompletionShells = {"bash", "zsh", "fish"};

struct CompletionFlag {
  std::string shortName;  // "-f", or empty
  std::string longName;   // "--scriptfile", or empty
  std::string description;
  bool takesValue = false;
};

struct CompletionCommand {
  std::string name;  // empty for the root command
  std::string description;
  std::vector<CompletionFlag> flags;
  std::vector<std::string> arguments;  // the words its positional argument accepts
};

struct CompletionTree {
  std::string program;  // the name the shell completes, as installed
  CompletionCommand root;
  std::vector<CompletionCommand> commands;
};

// The script for one of kCompletionShells; an unknown shell is an error text.
std::expected<std::string, std::string> CompletionScript(const CompletionTree& tree, std::string_view shell);

}  // namespace diagsnap::wrapper
