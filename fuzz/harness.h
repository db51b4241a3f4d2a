#pragma once
// What every harness shares: reading the fuzzer's bytes as a command line, and
// failing a check so that libFuzzer keeps the input as a reproducer.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace diagsnap::fuzz {

inline std::string_view AsText(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The bytes split at NUL, the one byte no argv word can hold. An empty input is
// no arguments; a trailing NUL ends the last word without starting another.
inline std::vector<std::string> SplitArgv(std::string_view bytes) {
  std::vector<std::string> words;
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = bytes.find('\0', start);
    if (end == std::string_view::npos) end = bytes.size();
    words.emplace_back(bytes.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

// Run before a failed check ends the process (e.g. to remove scratch files).
inline void (*g_failureCleanup)() = nullptr;
inline void SetFailureCleanup(void (*cleanup)()) { g_failureCleanup = cleanup; }

// A broken property: the message on standard error, then abort, which libFuzzer
// reports as a crash and saves the input for.
[[noreturn]] inline void Fail(std::string_view what, std::string_view detail = {}) {
  if (g_failureCleanup != nullptr) g_failureCleanup();
  std::fprintf(stderr, "\nfuzz check failed: %.*s\n", static_cast<int>(what.size()), what.data());
  if (!detail.empty()) std::fprintf(stderr, "%.*s\n", static_cast<int>(detail.size()), detail.data());
  std::fflush(stderr);
  std::abort();
}

inline void Check(bool holds, std::string_view what, std::string_view detail = {}) {
  if (!holds) Fail(what, detail);
}

}  // namespace diagsnap::fuzz
