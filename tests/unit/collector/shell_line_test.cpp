/*
 * Fixed tables of inputs and exact results pin down how a command line is put together from words,
 * values, clauses and redirects. Values are first checked alone for their quoting; then whole
 * lines are read back as shell text, as an argument vector and as a redirect path. The trimming,
 * joining and splitting helpers are checked on their own at the end.
 */
#include "collector/shell_line.h"

#include <gtest/gtest.h>

#include "common/text.h"

namespace diagsnap {
namespace {

// With a single piece there is no joining space, so the text is exactly the prepared form of the
// value.
std::string Quoted(std::string_view value) { return ShellLine().Value(value).Text(); }

TEST(ShellLineValue, SafeWordsPassAndTheRestIsSingleQuoted) {
  struct Case {
    std::string value;
    std::string prepared;
  };
  // A single quote cannot be escaped inside single quotes, so it closes the string, adds \' and
  // opens it again: it's becomes 'it'\''s'.
  const Case cases[] = {
      {"", ""},
      {"ns1", "ns1"},
      {"ABCxyz019", "ABCxyz019"},
      {"-_./:=,+@", "-_./:=,+@"},  // every safe punctuation sign
      {"pod-a:/tmp/diagsnap.tar.gz", "pod-a:/tmp/diagsnap.tar.gz"},
      {"./diagsnap_tmp_2024-05-01-09-04-05", "./diagsnap_tmp_2024-05-01-09-04-05"},
      // white space around a value is dropped, as word splitting would drop it
      {"  ns2\t\r\n", "ns2"},
      {" \t\n ", ""},
      {" a b ", "'a b'"},
      {"my ns", "'my ns'"},
      {"it's", "'it'\\''s'"},
      {"''", "''\\'''\\'''"},
      {"$(touch x)", "'$(touch x)'"},
      {"`id`", "'`id`'"},
      {"a;b", "'a;b'"},
      {"a|b&c>d<e", "'a|b&c>d<e'"},
      {"line\nbreak", "'line\nbreak'"},
      {"\"dq\"", "'\"dq\"'"},
      {"back\\slash", "'back\\slash'"},
      {"*?[]~#!%^{}", "'*?[]~#!%^{}'"},
      {"caf\xc3\xa9", "'caf\xc3\xa9'"},
  };
  for (const auto& c : cases) EXPECT_EQ(Quoted(c.value), c.prepared) << '"' << c.value << '"';
}

// The pieces join with single spaces, as the lines have always been joined: an
// empty word leaves two spaces, a redirect is "> " and the path as a value.
TEST(ShellLine, TextArgvAndRedirect) {
  // The text and argv forms treat the same piece differently. Word("kubectl describe") gives two
  // argv elements while Value("my ns") stays one, without its quotes. An empty word or blank value
  // still adds a space to the text but no element to argv.
  struct Case {
    const char* name;
    ShellLine line;
    std::string text;
    std::vector<std::string> argv;
    std::optional<std::string> redirect;
  };
  const Case cases[] = {
      {"words and values",
       ShellLine().Word("kubectl").Word("logs").Word("-n").Value("my ns").Value("pod-a").Word("-c").Value("app"),
       "kubectl logs -n 'my ns' pod-a -c app", {"kubectl", "logs", "-n", "my ns", "pod-a", "-c", "app"}, {}},
      {"redirect after an empty word",
       ShellLine().Word("kubectl describe").Value("pod").Word("").To("/w/a b/p.describe"),
       "kubectl describe pod  > '/w/a b/p.describe'", {"kubectl", "describe", "pod"}, "/w/a b/p.describe"},
      {"a clause ends the command's words",
       ShellLine().Word("kubectl api-resources -o=name").Clause("| tr \"\\n\" \" \""),
       "kubectl api-resources -o=name | tr \"\\n\" \" \"", {"kubectl", "api-resources", "-o=name"}, {}},
      {"an empty value is no word", ShellLine().Word("kubectl get namespace").Value(" "), "kubectl get namespace ",
       {"kubectl", "get", "namespace"}, {}},
      {"appended lines keep their redirect",
       ShellLine().Word("kubectl logs").Append(ShellLine().Word("-c").Value("c'1").To(" /w/c.log ")),
       "kubectl logs -c 'c'\\''1' > /w/c.log", {"kubectl", "logs", "-c", "c'1"}, "/w/c.log"},
      {"nothing", ShellLine(), "", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.line.Text(), c.text);
    EXPECT_EQ(c.line.Argv(), c.argv);
    // An absent redirect is an empty optional, not an empty path. The path comes back trimmed and
    // unquoted: " /w/c.log " gives /w/c.log.
    EXPECT_EQ(c.line.Redirect(), c.redirect);
  }
}

TEST(TextHelpers, TrimJoinSplit) {
  EXPECT_EQ(TrimSpace("\v\f a b \r\n"), "a b");
  EXPECT_EQ(Joined({"mkdir", "", "x"}, " "), "mkdir  x");
  EXPECT_EQ(Joined({}, " "), "");
  // Fields number one more than separators: four commas give five fields, and " ns2" keeps its
  // space because splitting does not trim.
  EXPECT_EQ(SplitKeepEmpty(",ns1,, ns2,", ','), (std::vector<std::string>{"", "ns1", "", " ns2", ""}));
  EXPECT_EQ(SplitKeepEmpty("", ','), (std::vector<std::string>{""}));
}

}  // namespace
}  // namespace diagsnap
