/*
 * Generates completion scripts for a small invented command tree and hands them to real shells, to
 * show that descriptions full of quoting characters stay text and that the right words are
 * offered. A script goes into a scratch directory, and the shell started there has its output
 * compared. bash is required; zsh and fish are tried only where they are installed.
 */
#include "wrapper/completion.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "test_support.h"

namespace diagsnap::wrapper {
namespace {

using ::testing::HasSubstr;
using testing::ScratchDir;
using testing::writeFile;

// Descriptions that each shell's quoting must carry through as plain text.
const std::string kHostile = "it's \"$(touch pwned)\" `touch pwned` [a]:b \\ $HOME";

// A flag is its short form, long form, description and whether it takes a value. That last mark on
// -f decides a case below.
CompletionTree hostileTree() {
  CompletionTree tree;
  tree.program = "prog";
  tree.root.flags = {{"-f", "--file", kHostile, true}, {"", "--quiet", kHostile, false}};
  tree.root.arguments = {"sub"};
  tree.commands = {{"sub", kHostile, {{"-x", "--extra", kHostile, true}}, {"one", "two"}}};
  return tree;
}

bool haveProgram(const std::string& name) { return std::system(("command -v " + name + " >/dev/null").c_str()) == 0; }

// Only standard output is returned, and the exit status is dropped: a shell that fails shows up as
// missing text.
std::string output(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

TEST(CompletionScript, UnknownShellIsAnError) {
  const auto script = CompletionScript(hostileTree(), "tcsh");
  ASSERT_FALSE(script.has_value());
  EXPECT_THAT(script.error(), HasSubstr("tcsh"));
}

// Each shell loads the script of a tree whose texts hold quotes, command
// substitutions, brackets and colons, runs none of them, and offers the
// flags, sub-commands and words of the tree.
TEST(CompletionScript, ShellsLoadHostileTextsAsPlainText) {
  ScratchDir dir;
  const auto scriptFor = [&](const std::string& shell) {
    const std::string path = dir / ("prog." + shell);
    writeFile(path, *CompletionScript(hostileTree(), shell));
    return path;
  };
  // A command substitution that did run would create pwned in this directory, where the last check
  // looks.
  const std::string cd = "cd '" + dir.path() + "' && ";

  scriptFor("bash");
  EXPECT_EQ(output(cd + "bash -c 'source prog.bash && complete -p prog'"), "complete -o default -F _prog prog\n");
  // Plays the part of bash on Tab: the last word is the one being completed, and "" stands for a
  // word not yet begun. For sub "" there are three words, so COMP_CWORD is 2.
  const auto bashOffers = [&](const std::string& typed) {
    return output(cd + "bash -c 'source prog.bash; COMP_WORDS=(prog " + typed +
                  "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _prog; echo \"${COMPREPLY[*]}\"'");
  };
  EXPECT_EQ(bashOffers("--"), "--file --quiet\n");
  EXPECT_EQ(bashOffers("\"\""), "sub\n");
  EXPECT_EQ(bashOffers("sub \"\""), "one two\n");
  EXPECT_EQ(bashOffers("-f sub -"), "-f --file --quiet\n");  // "sub" is the value of -f
  EXPECT_EQ(bashOffers("sub -"), "-x --extra\n");

  if (haveProgram("zsh")) {
    // With -n zsh parses the script without running it.
    EXPECT_EQ(std::system((cd + "zsh -n " + scriptFor("zsh")).c_str()), 0);
  }
  if (haveProgram("fish")) {
    scriptFor("fish");
    const std::string offered = output(cd + "fish -c 'source prog.fish; complete -C\"prog --\"; complete -C\"prog \"'");
    EXPECT_THAT(offered, HasSubstr("--file\t" + kHostile + "\n"));
    EXPECT_THAT(offered, HasSubstr("--quiet\t" + kHostile + "\n"));
    EXPECT_THAT(offered, HasSubstr("sub\t" + kHostile + "\n"));
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "pwned"));
}

}  // namespace
}  // namespace diagsnap::wrapper
