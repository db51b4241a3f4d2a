#include "wrapper/status_summary.h"

#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/run_status.h"

namespace diagsnap::wrapper {
namespace {

using nlohmann::json;

// A record holds one entry per command; far beyond any real run's size it is
// not the collector's.
constexpr off_t kLargestRecord = 64 << 20;

// A count as the record gives it; anything else (absent, negative, text) shows as "?".
std::string countOf(const json& object, std::string_view key) {
  if (!object.is_object()) return "?";
  const auto it = object.find(std::string(key));
  if (it == object.end() || !it->is_number_unsigned()) return "?";
  return std::to_string(it->get<unsigned long long>());
}

}  // namespace

std::vector<std::string> statusSummaryLines(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {};
  const std::string unreadable = "The collector's status record could not be read: " + path;
  if (!S_ISREG(st.st_mode) || st.st_size > kLargestRecord) return {unreadable};
  std::ifstream in(path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const json record = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (record.is_discarded() || !record.is_object()) return {unreadable};

  namespace key = status_key;
  const json counts = record.contains(key::kCounts) ? record[key::kCounts] : json();
  const json commands = counts.is_object() && counts.contains(key::kCommands) ? counts[key::kCommands] : json();
  const auto outcome = record.find(key::kOutcome);
  return {
      fmt::format("Collected {} namespaces, {} pods, {} containers, {} snapshots", countOf(counts, key::kNamespaces),
                  countOf(counts, key::kPods), countOf(counts, key::kContainers), countOf(counts, key::kSnapshots)),
      fmt::format("Collector commands: {} ok, {} failed, {} timed out, {} cancelled, {} found nothing",
                  countOf(commands, ResultName(CommandResultKind::Ok)),
                  countOf(commands, ResultName(CommandResultKind::Failed)),
                  countOf(commands, ResultName(CommandResultKind::TimedOut)),
                  countOf(commands, ResultName(CommandResultKind::Cancelled)),
                  countOf(commands, ResultName(CommandResultKind::NothingFound))),
      fmt::format("Collection outcome: {}",
                  outcome != record.end() && outcome->is_string() ? outcome->get<std::string>() : "?"),
  };
}

}  // namespace diagsnap::wrapper
