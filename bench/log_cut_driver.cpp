// Runs one KeepNewestLines for bench/log_cut.py and prints what it did, how long the
// cut took and the process's peak resident set, so that the benchmark measures the
// collector's own code and nothing of a collection around it.
//
// Usage: log_cut_driver PATH CAP_BYTES
// Prints: dropped=N kept=N inside_line=0|1 seconds=S max_rss_kib=N

#include <sys/resource.h>

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "collector/log_cut.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    fmt::print(stderr, "usage: {} PATH CAP_BYTES\n", argv[0]);
    return 2;
  }
  const uint64_t cap = std::stoull(argv[2]);
  const auto start = std::chrono::steady_clock::now();
  const auto cut = diagsnap::KeepNewestLines(argv[1], cap);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  if (!cut) {
    fmt::print(stderr, "{}\n", cut.error());
    return 1;
  }
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  fmt::print("dropped={} kept={} inside_line={} seconds={:.6f} max_rss_kib={}\n", cut->droppedBytes, cut->keptBytes,
             cut->insideLine ? 1 : 0, took.count(), usage.ru_maxrss);
  return 0;
}
