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

// "2024/05/01 09:04:05 " for the host's local time now.
std::string localPrefix();

}  // namespace diagsnap::wrapper
