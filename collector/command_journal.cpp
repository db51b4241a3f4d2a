#include "collector/command_journal.h"

#include <algorithm>

namespace diagsnap {

void CommandJournal::Add(CommandRecord record) {
  // The record lists what ran and how it ended; the output is its caller's
  // (a listing can be hundreds of megabytes).
  std::string().swap(record.output);
  std::lock_guard<std::mutex> lock(mutex_);
  records_.push_back(std::move(record));
}

void CommandJournal::Amend(const std::function<bool(const std::string& file)>& wrote,
                           const std::function<void(CommandRecord&)>& change) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (CommandRecord& record : records_) {
    if (!record.output_file.empty() && wrote(record.output_file)) change(record);
  }
}

std::vector<CommandRecord> CommandJournal::Records() const {
  std::vector<CommandRecord> records;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    records = records_;
  }
  // Sorted outside the lock, so Add need not wait; equal starts keep their order of arrival.
  std::stable_sort(records.begin(), records.end(),
                   [](const CommandRecord& a, const CommandRecord& b) { return a.started < b.started; });
  return records;
}

}  // namespace diagsnap
