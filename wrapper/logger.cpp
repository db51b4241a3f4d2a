#include "wrapper/logger.h"

#include <unistd.h>

#include <cstdio>

#include "common/clock.h"
#include "common/io.h"

namespace diagsnap::wrapper {

std::string localPrefix() {
  const CivilTime t = ToLocal(Now());
  return fmt::format("{:04d}/{:02d}/{:02d} {:02d}:{:02d}:{:02d} ", t.year, t.month, t.day, t.hour, t.minute,
                     t.second);
}

void logLine(std::string_view message) {
  std::string line = localPrefix();
  line.append(message);
  if (line.empty() || line.back() != '\n') line += '\n';
  std::fflush(stdout);
  // A closed or vanished standard error must not cost the run: the line is dropped.
  (void)WriteAll(STDERR_FILENO, line);
}

}  // namespace diagsnap::wrapper
