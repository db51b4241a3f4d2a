#pragma once
// The client commands of a run, as the status record lists them. Tasks finish in
// any order, so records are kept as they end and handed out in start order.

#include <functional>
#include <mutex>
#include <vector>

#include "collector/command_runner.h"

namespace diagsnap {

class CommandJournal {
 public:
  // Keeps the record without its standard output, which no reader of the journal uses.
  void Add(CommandRecord record);
  // Every record so far, in the order the commands started.
  std::vector<CommandRecord> Records() const;
  // Changes the record of each command whose output went to a file that
  // `wrote` accepts (CommandRecord::output_file), once the collection is over.
  void Amend(const std::function<bool(const std::string& file)>& wrote,
             const std::function<void(CommandRecord&)>& change);

 private:
  mutable std::mutex mutex_;
  std::vector<CommandRecord> records_;
};

}  // namespace diagsnap
