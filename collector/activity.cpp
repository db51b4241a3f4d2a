#include "collector/activity.h"

#include <array>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace diagsnap {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kVerbActivities{{
    {"get", "listing"},
    {"describe", "description"},
    {"logs", "logs"},
    {"exec", "command"},
    {"cp", "copy"},
    {"version", "client check"},
    {"api-resources", "kind listing"},
    {"cluster-info", "dump"},
    {"config", "kubeconfig snapshot"},
}};

std::string_view Verb(const std::vector<std::string>& argv) {
  for (size_t i = 1; i < argv.size(); ++i) {
    if (argv[i] == "-n") {
      ++i;
      continue;
    }
    if (!argv[i].starts_with('-')) return argv[i];
  }
  return {};
}

}  // namespace

std::string VerbActivity(const ShellLine& line) {
  const std::vector<std::string> argv = line.Argv();
  const std::string_view verb = Verb(argv);
  for (const auto& [word, activity] : kVerbActivities) {
    if (word == verb) return std::string(activity);
  }
  return verb.empty() ? "command" : std::string(verb);
}

std::string CommandLabel(const ShellLine& line, std::string_view activity, std::string_view task) {
  const std::string what = activity.empty() ? VerbActivity(line) : std::string(activity);
  if (task.empty() || task == "cluster") return "cluster " + what;
  return fmt::format("{} of {}", what, task);
}

}  // namespace diagsnap
