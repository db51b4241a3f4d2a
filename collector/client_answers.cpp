/*
 * Turns what a client command wrote to standard error, and for two commands its exit status as
 * well, into an answer the collector can act on. The text is split into trimmed lines, and each
 * line is told apart by a fixed shape or prefix: the client's log entries, warnings, NotFound
 * answers, words from inside the container. Nothing is kept between calls.
 */
#include "collector/client_answers.h"

#include <cctype>
#include <vector>

#include <fmt/format.h>

#include "common/text.h"

namespace diagsnap {
namespace {

// "E1216 04:27:10.384349 ...": a severity letter, month and day, then a time.
bool IsDiagnosticEntry(std::string_view line) {
  constexpr std::string_view kShape = "X0000 00:00:00";
  if (line.size() < kShape.size() || std::string_view("IWEF").find(line[0]) == std::string_view::npos) return false;
  // Position 0 has been checked against the severity letters, so the loop starts at 1. A 0 in the
  // shape accepts one digit; any other character must match itself.
  for (size_t i = 1; i < kShape.size(); ++i) {
    const bool digit = std::isdigit(static_cast<unsigned char>(line[i])) != 0;
    if (kShape[i] == '0' ? !digit : line[i] != kShape[i]) return false;
  }
  return true;
}

bool IsNotFoundAnswer(std::string_view line) { return line.find("(NotFound)") != std::string_view::npos; }

bool SaidInsideTheContainer(std::string_view line) {
  // Blank lines pass, so silence counts as the container having nothing to add.
  return line.empty() || line.starts_with("ls: ") || line.starts_with("command terminated with exit code");
}

}  // namespace

std::string ReasonLine(std::string_view stderrText) {
  std::string first;
  for (const std::string& raw : SplitKeepEmpty(stderrText, '\n')) {
    const std::string_view line = TrimSpace(raw);
    if (line.empty()) continue;
    if (!IsDiagnosticEntry(line)) return std::string(line);
    if (first.empty()) first = line;
  }
  return first;
}

std::string ClientComplaint(std::string_view stderrText) {
  for (const std::string& raw : SplitKeepEmpty(stderrText, '\n')) {
    const std::string_view line = TrimSpace(raw);
    if (line.empty() || line.starts_with("Warning:")) continue;
    if (IsDiagnosticEntry(line) && (line[0] == 'I' || line[0] == 'W')) continue;
    return std::string(line);
  }
  return {};
}

std::string NamespaceRefusal(std::string_view written, std::string_view stderrText,
                             const std::optional<std::string>& endedByRunner) {
  // The runner's reason wins over standard error: a check that timed out is reported as unreadable
  // even if the client had written NotFound.
  const std::string reason = endedByRunner ? *endedByRunner : ReasonLine(stderrText);
  if (reason.empty() || IsNotFoundAnswer(reason)) return fmt::format("Error: Namespace {} does not exist", written);
  return fmt::format("Error: Namespace {} cannot be read: {}", written, reason);
}

namespace {

bool OnlyTheContainerSpoke(std::string_view stderrText) {
  for (const std::string& line : SplitKeepEmpty(stderrText, '\n')) {
    if (!SaidInsideTheContainer(TrimSpace(line))) return false;
  }
  return true;
}

}  // namespace

bool CoreListingFoundNothing(int exitStatus, std::string_view stderrText) {
  return exitStatus == 1 && OnlyTheContainerSpoke(stderrText);
}

bool ToolProbeFoundNothing(int exitStatus, std::string_view stderrText) {
  return exitStatus == 2 && OnlyTheContainerSpoke(stderrText);
}

}  // namespace diagsnap
