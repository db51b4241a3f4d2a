#include "collector/failure_cause.h"

#include <string>

#include "collector/client_answers.h"

namespace diagsnap {
namespace {

bool Holds(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The client words an unreachable server two ways: the system's "connect:
// connection refused", and its own "The connection to the server <host> was
// refused - did you specify the right host or port?".
bool SaysConnectionRefused(std::string_view line) {
  return Holds(line, "connection refused") || (Holds(line, "connection to the server") && Holds(line, "was refused"));
}

}  // namespace

FailureCause CauseOf(const CommandRecord& record) {
  if (record.result == CommandResultKind::TimedOut) return FailureCause::TimedOut;
  const std::string line = ReasonLine(record.ErrorText());
  if (Holds(line, "(Forbidden)")) return FailureCause::Forbidden;
  if (Holds(line, "(NotFound)")) return FailureCause::NotFound;
  if (SaysConnectionRefused(line)) return FailureCause::ConnectionRefused;
  return FailureCause::Other;
}

std::string_view CauseName(FailureCause cause) {
  switch (cause) {
    case FailureCause::Forbidden: return "Forbidden";
    case FailureCause::NotFound: return "NotFound";
    case FailureCause::ConnectionRefused: return "connection refused";
    case FailureCause::TimedOut: return "timed out";
    case FailureCause::Other: break;
  }
  return "other";
}

bool RefusedToAccount(const CommandRecord& record) {
  return record.result == CommandResultKind::Failed && CauseOf(record) == FailureCause::Forbidden;
}

}  // namespace diagsnap
