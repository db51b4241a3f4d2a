#include "common/redact_rules.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <re2/re2.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>

#include "common/errors.h"

namespace diagsnap::redact {

namespace {

char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }
bool IsLower(char c) { return c >= 'a' && c <= 'z'; }
bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool IsAlnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

// The name's words in lower case: split at non-alphanumerics and where a lower
// case letter (or digit) is followed by an upper case one, and before the last
// capital of a run that starts a new word ("HTTPToken" -> http, token).
std::vector<std::string> Words(std::string_view name) {
  std::vector<std::string> words;
  std::string current;
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (!IsAlnum(c)) {
      if (!current.empty()) words.push_back(std::move(current));
      current.clear();
      continue;
    }
    const bool startsWord =
        !current.empty() && IsUpper(c) && (!IsUpper(name[i - 1]) || (i + 1 < name.size() && IsLower(name[i + 1])));
    if (startsWord) {
      words.push_back(std::move(current));
      current.clear();
    }
    current.push_back(Lower(c));
  }
  if (!current.empty()) words.push_back(std::move(current));
  return words;
}

bool Contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace

std::vector<RedactionRule> BuiltInRules() {
  return {
      {"secret_env_value", ""}, {"secret_configmap_value", ""}, {"url_credentials", ""},  {"authorization_header", ""},
      {"json_web_token", ""},   {"pem_private_key", ""},        {"cloud_access_key", ""}, {"secret_assignment", ""},
  };
}

bool SensitiveName(std::string_view name) {
  const std::vector<std::string> words = Words(name);
  if (words.empty()) return false;
  static constexpr std::array kPointers = {"name", "names", "ref",  "file",   "path", "dir",   "url",
                                           "uri",  "type",  "kind", "length", "size", "count", "seconds"};
  if (std::find(kPointers.begin(), kPointers.end(), words.back()) != kPointers.end()) return false;
  if (words.size() == 1 && words.front() == "key") return false;
  std::string joined;
  for (const auto& word : words) joined += word;
  for (const char* strong : {"pass", "pwd", "secret", "token", "cred", "apikey"}) {
    if (Contains(joined, strong)) return true;
  }
  return std::any_of(words.begin(), words.end(),
                     [](const std::string& word) { return word.starts_with("key") || word.starts_with("auth"); });
}

std::expected<std::vector<RedactionRule>, std::string> ParseRedactionRules(std::string_view text,
                                                                           std::string_view origin) {
  std::vector<RedactionRule> rules;
  size_t lineNumber = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    ++lineNumber;
    if (line.ends_with('\r')) line.remove_suffix(1);
    const size_t first = line.find_first_not_of(" \t");
    if (first == std::string_view::npos || line[first] == '#') continue;

    RE2::Options options;
    options.set_log_errors(false);
    const RE2 compiled(re2::StringPiece(line.data(), line.size()), options);
    if (!compiled.ok()) return std::unexpected(fmt::format("{}:{}: {}", origin, lineNumber, compiled.error()));
    if (RE2::PartialMatch("", compiled)) {
      return std::unexpected(fmt::format("{}:{}: the rule matches the empty text", origin, lineNumber));
    }
    rules.push_back({fmt::format("custom:{}", lineNumber), std::string(line)});
  }
  return rules;
}

std::expected<std::vector<RedactionRule>, std::string> LoadRedactionRules(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(fmt::format("{}: {}", path, SystemErrorText(errno)));
  std::string text;
  char block[8192];
  for (;;) {
    const ssize_t got = ::read(fd, block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const int err = errno;
      ::close(fd);
      return std::unexpected(fmt::format("{}: {}", path, SystemErrorText(err)));
    }
    if (got == 0) break;
    text.append(block, static_cast<size_t>(got));
  }
  ::close(fd);
  return ParseRedactionRules(text, path);
}

}  // namespace diagsnap::redact
