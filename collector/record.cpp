#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "collector/operator.h"
#include "collector/shell.h"
#include "collector/shell_runner.h"

namespace diagsnap {
namespace {

// MemAvailable from /proc/meminfo in bytes, or 0 when it cannot be read.
int64_t AvailableMemory() {
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  int64_t kib = 0;
  std::string unit;
  while (meminfo >> key >> kib >> unit) {
    if (key == "MemAvailable:") return kib * 1024;
  }
  return 0;
}

}  // namespace

int64_t DefaultParallel() {
  // Most client commands are short and burn CPU in the client itself, but a
  // snapshot-tool run mostly waits on its container, so allow several per core.
  const int64_t cores = std::max<int64_t>(1, std::thread::hardware_concurrency());
  int64_t limit = cores * 8;
  // Keep the clients within half of the memory that is free now.
  const int64_t memory = AvailableMemory();
  if (memory > 0) limit = std::min<int64_t>(limit, memory / 2 / (64LL << 20));
  return std::clamp<int64_t>(limit, 2, 64);
}

ContainerMonitorOperator::ContainerMonitorOperator(const Settings& settings, std::shared_ptr<CommandRunner> runner,
                                                   std::shared_ptr<CommandRunner> finisher)
    : Settings(settings),
      CurrentTime(Now()),
      Runner(runner ? std::move(runner) : std::make_shared<ShellRunner>(settings.Parallel)),
      Finisher(finisher ? std::move(finisher) : std::make_shared<ShellRunner>(1)) {
  const CivilTime t = ToUtc(CurrentTime);
  FILE_DATE = fmt::format("{}-{:02d}-{:02d}-{:02d}-{:02d}-{:02d}", t.year, t.month, t.day, t.hour, t.minute, t.second);
  DIR_TMP = "diagsnap_tmp_" + FILE_DATE;
}

std::vector<NamespaceElement> ContainerMonitorOperator::NamespaceElements() const {
  std::vector<NamespaceElement> elements;
  for (auto& written : SplitKeepEmpty(Namespaces, ',')) {
    std::string name(TrimSpace(written));
    if (name.empty()) continue;
    const bool seen = std::any_of(elements.begin(), elements.end(),
                                  [&](const NamespaceElement& e) { return e.name == name; });
    if (!seen) elements.push_back({written, name});
  }
  return elements;
}

}  // namespace diagsnap
