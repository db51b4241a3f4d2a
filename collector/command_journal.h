#pragma once
// The client commands of a run, as the status record lists them. Tasks finish in
// any order, so entries are kept as they end and handed out in start order.

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "collector/command_runner.h"
#include "collector/status_record.h"

namespace diagsnap {

// How a command's ending is read for the record.
enum class EndingReading {
  Plain,        // exit status 0 is ok, anything else failed
  CoreListing,  // the core-file listing: its grep ending with 1 means no core files
};

// What a command collects for: "cluster" without a namespace, else the namespace,
// pod and container that are given, joined with '/'.
std::string TaskName(std::string_view ns, std::string_view pod = {}, std::string_view container = {});

// Run options that name the task, all else left to the run.
RunOptions ForTask(std::string_view ns, std::string_view pod = {}, std::string_view container = {});

// Whether the command was started at all: after a cancel the runner refuses new
// commands without starting them, and those are not entered in the record.
bool WasStarted(const CommandRecord& record);

// The record's entry for a runner's record of a client command.
CommandEntry EntryOf(const CommandRecord& record, EndingReading reading);

class CommandJournal {
 public:
  void Add(CommandEntry entry);
  // Every entry so far, in the order the commands started.
  std::vector<CommandEntry> Entries() const;

 private:
  mutable std::mutex mutex_;
  std::vector<CommandEntry> entries_;
};

}  // namespace diagsnap
