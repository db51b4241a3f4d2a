/*
 * A table checks that a value of safe characters passes unchanged while one with anything else is
 * wrapped in single quotes after trimming. A second test covers the helpers that trim, join and
 * split text.
 */
#include "collector/shell.h"

#include <gtest/gtest.h>

namespace diagsnap {
namespace {

TEST(ShellQuote, SafeWordsPassAndTheRestIsSingleQuoted) {
  struct Case {
    std::string value;
    std::string prepared;
  };
  // Inside the outer quotes each single quote turns into the four characters '\'' so a value of
  // two quotes grows to ten characters.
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
  for (const auto& c : cases) EXPECT_EQ(ShellQuote(c.value), c.prepared) << '"' << c.value << '"';
}

TEST(ShellHelpers, TrimJoinSplit) {
  EXPECT_EQ(TrimSpace("\v\f a b \r\n"), "a b");
  // The empty word still gets its separators, hence two spaces between mkdir and x.
  EXPECT_EQ(JoinWords({"mkdir", "", "x"}), "mkdir  x");
  EXPECT_EQ(JoinWords({}), "");
  EXPECT_EQ(SplitKeepEmpty(",ns1,, ns2,", ','), (std::vector<std::string>{"", "ns1", "", " ns2", ""}));
  // Empty text yields one empty field, not an empty list.
  EXPECT_EQ(SplitKeepEmpty("", ','), (std::vector<std::string>{""}));
}

}  // namespace
}  // namespace diagsnap
