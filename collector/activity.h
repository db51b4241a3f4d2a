#pragma once
// How a client command is named while it runs: what it does and for whom,
// "snapshot of ns1/multi/main", "listing pods of ns1", "cluster dump". The call
// sites that matter say what their command does; any other command is named
// after its verb.

#include <string>
#include <string_view>

#include "collector/shell_line.h"

namespace diagsnap {

// activity (or, when empty, what the line's verb does) for task ("cluster",
// "<ns>", "<ns>/<pod>", "<ns>/<pod>/<container>"): "<activity> of <task>", and
// for the cluster "cluster <activity>".
std::string CommandLabel(const ShellLine& line, std::string_view activity, std::string_view task);

// What a client line does, from its verb: the first word after the client that
// is neither an option nor the namespace of "-n". "get" is a listing, "logs" logs,
// "cp" a copy...; a verb not known here is named as it is written.
std::string VerbActivity(const ShellLine& line);

}  // namespace diagsnap
