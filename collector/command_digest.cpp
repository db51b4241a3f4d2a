#include "collector/command_digest.h"

#include <algorithm>
#include <string_view>

#include <fmt/format.h>

#include "collector/failure_cause.h"
#include "common/text.h"

namespace diagsnap {
namespace {

bool IsOption(std::string_view word) { return word.starts_with("-"); }

// What a digest line says of its commands.
std::string_view GroupWords(FailureCause cause) {
  return cause == FailureCause::Other ? "failed otherwise" : CauseName(cause);
}

// Commands run side by side start in any order: the examples are the first
// distinct names in byte order, so the same run always reads the same.
std::string GroupLine(std::string_view what, const std::vector<const CommandRecord*>& group) {
  std::vector<std::string> names;
  for (const CommandRecord* record : group) names.push_back(BriefName(*record));
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  if (names.size() > kDigestExamples) {
    names.resize(kDigestExamples);
    names.emplace_back("...");
  }
  return fmt::format("{} command{} {}: {}", group.size(), group.size() == 1 ? "" : "s", what, Joined(names, ", "));
}

}  // namespace

std::string BriefName(const CommandRecord& record) {
  // The client's own name (the first word) says nothing; "-n <ns>" becomes the target's prefix.
  std::string ns;
  std::vector<std::string> lead;
  for (size_t i = 1; i < record.argv.size(); ++i) {
    const std::string& word = record.argv[i];
    if (word == "-n" && i + 1 < record.argv.size()) {
      ns = record.argv[++i];
      continue;
    }
    if (IsOption(word)) break;
    lead.push_back(word);
  }
  if (lead.empty()) return record.line;

  const std::string& verb = lead[0];
  if ((verb == "logs" || verb == "exec" || verb == "cp") && !record.task.empty()) {
    return fmt::format("{} {}", verb, record.task);
  }
  if ((verb == "get" || verb == "describe") && lead.size() >= 2) {
    // "clusterroles.rbac.authorization.k8s.io": a resource's name holds no dot, its group follows it.
    std::string target = lead[1].substr(0, lead[1].find('.'));
    if (!ns.empty()) target = fmt::format("{}/{}", ns, target);
    if (lead.size() >= 3) target = fmt::format("{}/{}", target, lead[2]);
    return fmt::format("{} {}", verb, target);
  }
  return Joined(lead, " ");
}

std::vector<std::string> CommandDigest(const std::vector<CommandRecord>& records) {
  std::vector<std::string> lines;
  for (const FailureCause cause : kAllCauses) {
    std::vector<const CommandRecord*> group;
    for (const CommandRecord& record : records) {
      if (record.went_wrong() && CauseOf(record) == cause) group.push_back(&record);
    }
    if (!group.empty()) lines.push_back(GroupLine(GroupWords(cause), group));
  }
  std::vector<const CommandRecord*> skipped;
  for (const CommandRecord& record : records) {
    if (record.result == CommandResultKind::Skipped) skipped.push_back(&record);
  }
  if (!skipped.empty()) lines.push_back(GroupLine("skipped", skipped));
  return lines;
}

}  // namespace diagsnap
