/*
 * Builds each log line as one string, local time first, and writes it straight to descriptor 2.
 */
#include "wrapper/logger.h"

#include <unistd.h>

#include <cstdio>

#include "common/clock.h"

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
  // Earlier printed output goes out first, keeping its order before this line.
  std::fflush(stdout);
  size_t done = 0;
  while (done < line.size()) {
    ssize_t n = ::write(2, line.data() + done, line.size() - done);
    // A failed write drops the rest of the line.
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
}

}  // namespace diagsnap::wrapper
