/*
 * Checks how the client's standard error is turned into a verdict or a message. The tests feed
 * literal texts to the functions, so no client runs. ReasonLine and ClientComplaint each pick one
 * line out of the text, while NamespaceRefusal and CoreListingFoundNothing combine it with how the
 * command ended. The line between an answer such as "not found" and a failure to get any answer
 * runs through most of the cases.
 */
#include "collector/client_answers.h"

#include <gtest/gtest.h>

namespace diagsnap {
namespace {

// Two diagnostic entries come before the plain sentence that gives the reason, so a reader that
// took the first line would show the wrong one.
constexpr const char* kRefusedConnection =
    "E1216 04:27:10.384349   10468 memcache.go:265] \"Unhandled Error\" err=\"couldn't get current server API "
    "group list: dial tcp 127.0.0.1:2222: connect: connection refused\"\n"
    "E1216 04:27:10.396883   10468 memcache.go:265] \"Unhandled Error\" err=\"...\"\n"
    "The connection to the server 127.0.0.1:2222 was refused - did you specify the right host or port?\n";

// The result is the first line that is neither blank nor a diagnostic entry, stripped of
// surrounding spaces and the carriage return. When there are only entries the first is returned,
// and blank text gives an empty string.
TEST(ReasonLine, SkipsTheClientsDiagnosticEntries) {
  EXPECT_EQ(ReasonLine(kRefusedConnection),
            "The connection to the server 127.0.0.1:2222 was refused - did you specify the right host or port?");
  EXPECT_EQ(ReasonLine("\n  error: You must be logged in to the server (Unauthorized)\r\nmore\n"),
            "error: You must be logged in to the server (Unauthorized)");
  // Only diagnostic entries: the first of them is still a reason.
  EXPECT_EQ(ReasonLine("W0101 00:00:00.1 1 x.go:1] slow\n"), "W0101 00:00:00.1 1 x.go:1] slow");
  EXPECT_EQ(ReasonLine(""), "");
  EXPECT_EQ(ReasonLine("\n \n"), "");
}

// Silence and NotFound both count as "does not exist"; other errors, or a command ended by the
// runner, give "cannot be read" with the reason. The name is passed as " ns1", untrimmed, hence
// the two spaces in each message.
TEST(NamespaceRefusal, CannotBeReadOnlyWhereTheClientSaysWhy) {
  struct Case {
    std::string stderrText;
    std::optional<std::string> endedByRunner;
    std::string message;
  };
  const Case cases[] = {
      {"", std::nullopt, "Error: Namespace  ns1 does not exist"},
      {"Error from server (NotFound): namespaces \"ns1\" not found\n", std::nullopt,
       "Error: Namespace  ns1 does not exist"},
      {"Error from server (Forbidden): namespaces \"ns1\" is forbidden: User \"dev\" cannot get resource\n",
       std::nullopt,
       "Error: Namespace  ns1 cannot be read: Error from server (Forbidden): namespaces \"ns1\" is forbidden: "
       "User \"dev\" cannot get resource"},
      {"error: You must be logged in to the server (Unauthorized)\n", std::nullopt,
       "Error: Namespace  ns1 cannot be read: error: You must be logged in to the server (Unauthorized)"},
      {kRefusedConnection, std::nullopt,
       "Error: Namespace  ns1 cannot be read: The connection to the server 127.0.0.1:2222 was refused - did you "
       "specify the right host or port?"},
      {"", "timed out after 5 s", "Error: Namespace  ns1 cannot be read: timed out after 5 s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NamespaceRefusal(" ns1", c.stderrText, c.endedByRunner), c.message);
  }
}

// Status 1 is grep's answer for no match, but a client that failed can end with 1 too, so standard
// error decides. A missing directory still means nothing was found, even with the client's "exit
// code 2" line after it.
TEST(CoreListingFoundNothing, OnlyWhenTheClientDidNotComplain) {
  struct Case {
    int exitStatus;
    std::string stderrText;
    bool nothing;
  };
  const Case cases[] = {
      {1, "", true},  // the directory is empty, or holds only the pipe
      {1, "ls: cannot access '/shared/core': No such file or directory\ncommand terminated with exit code 2\n", true},
      {0, "", false},  // something was found
      {2, "", false},  // grep itself failed
      {1, "Error from server (Forbidden): pods \"p\" is forbidden: cannot create resource \"pods/exec\"\n", false},
      {1, kRefusedConnection, false},
      {1, "error: unable to upgrade connection: container not found (\"c1\")\n", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CoreListingFoundNothing(c.exitStatus, c.stderrText), c.nothing) << c.exitStatus << " " << c.stderrText;
  }
}

}  // namespace
// A listing piped into tr ends with tr's status: the client's own failure shows
// only on its standard error, where warnings are not failures.
TEST(ClientComplaint, ErrorsButNotWarnings) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"Warning: v1 ComponentStatus is deprecated\n", ""},
      {"W1216 04:27:10.384349   10468 loader.go:222] config\nI1216 04:27:10.1 1 x.go:1] fine\n", ""},
      {"error: unable to retrieve the complete list of server APIs: metrics.k8s.io/v1beta1\n",
       "error: unable to retrieve the complete list of server APIs: metrics.k8s.io/v1beta1"},
      {"Warning: deprecated\nE1216 04:27:10.384349 1 memcache.go:265] couldn't get current server API group list\n"
       "The connection to the server 127.0.0.1:1 was refused - did you specify the right host or port?\n",
       "E1216 04:27:10.384349 1 memcache.go:265] couldn't get current server API group list"},
  };
  for (const auto& [stderrText, complaint] : cases) EXPECT_EQ(ClientComplaint(stderrText), complaint) << stderrText;
}

}  // namespace diagsnap
