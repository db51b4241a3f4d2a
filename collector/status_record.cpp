/*
 * Turns a finished StatusRecord into indented JSON text, one small builder for each nested part.
 * StatusJson assembles the whole from those builders and serializes it once at the end. The
 * builders use ordered_json, which keeps keys in insertion order, so the order of the assignments
 * is the order in the written text. The per-result tallies are computed from the same command list
 * that is written out, so the two agree.
 */
#include "collector/status_record.h"

#include <signal.h>
#include <string.h>

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/utf8.h"

namespace diagsnap {
namespace {

using nlohmann::ordered_json;

// "SIGTERM"; a number the C library cannot name is written as "SIG<n>".
std::string SignalName(int number) {
  const char* abbreviation = ::sigabbrev_np(number);
  return abbreviation != nullptr ? fmt::format("SIG{}", abbreviation) : fmt::format("SIG{}", number);
}

ordered_json CommandJson(const CommandRecord& record) {
  ordered_json out;
  out[status_key::kLine] = record.line;
  out["task"] = record.task;
  out["started"] = Rfc3339Utc(record.started);
  out["seconds"] = record.seconds;
  out[status_key::kResult] = ResultName(record.result);
  // Optional facts leave their key out instead of writing null: a command that never started has
  // neither an exit status nor a signal.
  if (record.exit_status) out["exit_status"] = *record.exit_status;
  if (record.signal) out["signal"] = SignalName(*record.signal);
  out[status_key::kStderr] = std::string(Utf8SafeTail(record.ErrorText(), kStderrKept));
  if (!record.output_file.empty()) out[status_key::kFile] = record.output_file;
  if (record.truncated_bytes) out["truncated_bytes"] = *record.truncated_bytes;
  return out;
}

ordered_json ClusterJson(const std::optional<ClusterPin>& pin) {
  // The key stays in the record with the value null when the run was not pinned.
  if (!pin) return nullptr;
  ordered_json out;
  out["context"] = pin->context;
  out["server"] = pin->server;
  out["client_version"] = pin->clientVersion;
  return out;
}

ordered_json SettingsJson(const std::vector<std::pair<std::string, SettingValue>>& settings) {
  // Made an object up front so that no settings gives {}; a default-constructed value would print
  // as null.
  ordered_json out = ordered_json::object();
  for (const auto& [name, value] : settings) {
    // Each alternative keeps its own JSON type: true, 30 and "30" stay a boolean, a number and a
    // string.
    std::visit([&out, &name](const auto& v) { out[name] = v; }, value);
  }
  return out;
}

ordered_json CountsJson(const StatusRecord& record) {
  ordered_json commands;
  // A kind that no command ended with is still written, as 0.
  for (CommandResultKind kind : kAllResults) {
    commands[std::string(ResultName(kind))] = CountResults(record.commands, kind);
  }
  ordered_json out;
  out[status_key::kNamespaces] = record.counts.namespaces;
  out[status_key::kPods] = record.counts.pods;
  out[status_key::kContainers] = record.counts.containers;
  out[status_key::kSnapshots] = record.counts.snapshots;
  out[status_key::kCommands] = std::move(commands);
  return out;
}

}  // namespace

int64_t CountResults(const std::vector<CommandRecord>& commands, CommandResultKind kind) {
  return std::count_if(commands.begin(), commands.end(),
                       [kind](const CommandRecord& record) { return record.result == kind; });
}

std::string Rfc3339Utc(TimePoint t) { return FormatRfc3339(t, 0); }

std::string StatusJson(const StatusRecord& record) {
  ordered_json out;
  out["tool"] = {{"name", record.toolName}, {"version", record.toolVersion}};
  out["started"] = Rfc3339Utc(record.started);
  out["ended"] = Rfc3339Utc(record.ended);
  // Rounded to milliseconds: 12.34567 becomes 12346 / 1000, written as 12.346.
  out["elapsed_seconds"] = std::round(record.elapsedSeconds * 1000) / 1000;
  out[status_key::kOutcome] = OutcomeName(record.outcome);
  out["exit_status"] = record.exitStatus;
  out["cluster"] = ClusterJson(record.cluster);
  out["settings"] = SettingsJson(record.settings);
  // An explicit array, so a run without commands gives [] and not null.
  ordered_json commands = ordered_json::array();
  for (const CommandRecord& command : record.commands) commands.push_back(CommandJson(command));
  out[status_key::kCommands] = std::move(commands);
  out[status_key::kCounts] = CountsJson(record);
  out["totals"] = {{"namespaces", record.totals.namespaces},
                   {"pods", record.totals.pods},
                   {"containers", record.totals.containers}};
  // The replace handler matters: the default one throws on invalid UTF-8, and the whole record
  // would be lost.
  return out.dump(2, ' ', false, ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace diagsnap
