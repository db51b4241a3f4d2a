#pragma once
// Reading what the client said when a command failed: its standard error tells
// a namespace that is not there from one the account may not read, and an empty
// core-file directory from a container that could not be reached.

#include <optional>
#include <string>
#include <string_view>

namespace diagsnap {

// The line of a client's standard error that says why it failed: the first that
// is not one of the client's own diagnostic log entries ("E1216 04:27:10.384349
// 10468 memcache.go:265] ..."), which repeat the cause at length; else the first
// line; empty when nothing was written.
std::string ReasonLine(std::string_view stderrText);

// The first line of a client's standard error that says it failed; empty when
// it wrote nothing but warnings ("Warning: ...", and its own W and I entries),
// which are advice: the command may still have done its work.
std::string ClientComplaint(std::string_view stderrText);

// The namespace check's refusal for the namespace as the user wrote it.
// "Error: Namespace <ns> does not exist" unless the client said why it could not
// read it (anything but a NotFound answer), or the runner ended the check (why:
// "timed out after N s"): then "Error: Namespace <ns> cannot be read: <reason>".
std::string NamespaceRefusal(std::string_view written, std::string_view stderrText,
                             const std::optional<std::string>& endedByRunner);

// The core-file listing is a pipeline whose local grep ends with status 1 when
// no listed name is a core file. That is "nothing found" unless the client
// complained on its own account (refused, unauthorised, unreachable): only the
// listing inside the container (ls) and the client's note of its status
// ("command terminated with exit code 2") may have spoken.
bool CoreListingFoundNothing(int exitStatus, std::string_view stderrText);

// The snapshot tool's probe (ls -l of the tool in the container) found no tool:
// ls ended with 2 and only ls and the client's note of its status spoke. That is
// a container without the tool, as most are, not a failure to reach it.
bool ToolProbeFoundNothing(int exitStatus, std::string_view stderrText);

}  // namespace diagsnap
