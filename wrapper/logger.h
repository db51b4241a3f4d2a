#pragma once
// The wrapper's log: every line to standard error, prefixed with the local
// "YYYY/MM/DD HH:MM:SS ", a newline added unless the message ends with one.

#include <fmt/format.h>

#include <string>
#include <string_view>

namespace diagsnap::wrapper {

void logLine(std::string_view message);

template <typename... Args>
void logf(fmt::format_string<Args...> format, Args&&... args) {
  logLine(fmt::format(format, std::forward<Args>(args)...));
}

// The line, then exit status 1 (or the given status) with no clean-up.
[[noreturn]] void fatal(std::string_view message, int status = 1);

template <typename... Args>
[[noreturn]] void fatalf(fmt::format_string<Args...> format, Args&&... args) {
  fatal(fmt::format(format, std::forward<Args>(args)...));
}

// "2024/05/01 09:04:05 " for the host's local time now.
std::string localPrefix();

}  // namespace diagsnap::wrapper
