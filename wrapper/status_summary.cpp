#include "wrapper/status_summary.h"

#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace diagsnap::wrapper {
namespace {

using nlohmann::json;

// A record holds one entry per command; far beyond any real run's size it is
// not the collector's.
constexpr off_t kLargestRecord = 64 << 20;

// A count as the record gives it; anything else (absent, negative, text) shows as "?".
std::string countOf(const json& object, const char* key) {
  if (!object.is_object()) return "?";
  const auto it = object.find(key);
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

  const json counts = record.contains("counts") ? record["counts"] : json();
  const json commands = counts.is_object() && counts.contains("commands") ? counts["commands"] : json();
  const auto outcome = record.find("outcome");
  return {
      fmt::format("Collected {} namespaces, {} pods, {} containers, {} snapshots", countOf(counts, "namespaces"),
                  countOf(counts, "pods"), countOf(counts, "containers"), countOf(counts, "snapshots")),
      fmt::format("Collector commands: {} ok, {} failed, {} timed out, {} cancelled, {} found nothing",
                  countOf(commands, "ok"), countOf(commands, "failed"), countOf(commands, "timed-out"),
                  countOf(commands, "cancelled"), countOf(commands, "nothing-found")),
      fmt::format("Collection outcome: {}",
                  outcome != record.end() && outcome->is_string() ? outcome->get<std::string>() : "?"),
  };
}

}  // namespace diagsnap::wrapper
