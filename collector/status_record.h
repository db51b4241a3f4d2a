#pragma once
// The status record: what a run did and to which cluster, written as
// diagsnap-status.json at the top of the work directory so that it travels in
// the collected archive. The model is plain data; StatusJson turns it into text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "collector/command_runner.h"
#include "common/clock.h"
#include "common/run_status.h"

namespace diagsnap {

// The cluster the run was pinned to.
struct ClusterPin {
  std::string context;
  std::string server;
  std::string clientVersion;  // e.g. "v1.32.4"
};

struct RunCounts {
  int64_t namespaces = 0;
  int64_t pods = 0;
  int64_t containers = 0;
  int64_t snapshots = 0;  // snapshot archives copied out of their containers
};

// What the run knew to exist when the record was made: the namespaces asked
// for, the pods of every namespace listed, the containers of every pod listed.
struct RunTotals {
  int64_t namespaces = 0;
  int64_t pods = 0;
  int64_t containers = 0;
};

using SettingValue = std::variant<bool, int64_t, std::string>;

struct StatusRecord {
  std::string toolName;
  std::string toolVersion;
  TimePoint started{};
  TimePoint ended{};
  double elapsedSeconds = 0;  // on a steady clock, so a wall clock set during the run does not skew it
  RunOutcome outcome = RunOutcome::Complete;
  int exitStatus = 0;
  std::optional<ClusterPin> cluster;  // absent: the run was not pinned
  std::vector<std::pair<std::string, SettingValue>> settings;  // keyed by the options' long names
  std::vector<CommandRecord> commands;                         // client commands, in start order
  RunCounts counts;
  RunTotals totals;
};

// How many commands ended with the given result.
int64_t CountResults(const std::vector<CommandRecord>& commands, CommandResultKind kind);

// The record as JSON text, ending in a newline. Bytes that are not UTF-8 (a
// cluster's names, a client's complaint) are replaced, so the text is always valid.
std::string StatusJson(const StatusRecord& record);

// "2026-12-16T04:26:27.123456789Z": UTC, fraction without trailing zeros.
std::string Rfc3339Utc(TimePoint t);

}  // namespace diagsnap
