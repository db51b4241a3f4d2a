#include "common/redact_rules.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <re2/re2.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>

#include "common/io.h"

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

namespace {

// A name whose last word says its value only points at or describes a secret.
bool NamesAPointer(const std::vector<std::string>& words) {
  static constexpr std::array kPointers = {"name",  "names",  "ref",    "file",       "path",    "dir",
                                           "url",   "uri",    "type",   "kind",       "length",  "size",
                                           "count", "seconds", "ttl",   "expiration", "expiry",  "expires",
                                           "timeout", "lifetime"};
  return std::find(kPointers.begin(), kPointers.end(), words.back()) != kPointers.end();
}

}  // namespace

bool SensitiveName(std::string_view name) {
  const std::vector<std::string> words = Words(name);
  if (words.empty() || NamesAPointer(words)) return false;
  std::string joined;
  for (const auto& word : words) joined += word;
  static constexpr std::array kTerms = {"pass", "pwd", "secret", "token", "key", "cred", "auth"};
  return std::any_of(kTerms.begin(), kTerms.end(), [&](const char* term) { return Contains(joined, term); });
}

bool SecretAssignmentName(std::string_view name) {
  const std::vector<std::string> words = Words(name);
  if (words.empty() || NamesAPointer(words)) return false;
  if (words.size() == 1 && words.front() == "key") return false;
  static constexpr std::array kWords = {"pass",  "passwd", "password", "passphrase", "pwd",         "secret",
                                        "token", "key",    "apikey",   "cred",       "creds",       "credential",
                                        "credentials",      "auth"};
  static constexpr std::array kEndings = {"password", "passwd",    "pwd",        "secret",    "token",
                                          "apikey",   "accesskey", "secretkey",  "privatekey", "masterkey",
                                          "authkey",  "sshkey",    "signingkey", "licensekey", "encryptionkey"};
  return std::any_of(words.begin(), words.end(), [](const std::string& word) {
    return std::find(kWords.begin(), kWords.end(), word) != kWords.end() ||
           std::any_of(kEndings.begin(), kEndings.end(), [&](const char* ending) { return word.ends_with(ending); });
  });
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
  const auto text = ReadWholeFile(path);
  if (!text) return std::unexpected(fmt::format("{}: {}", path, text.error()));
  return ParseRedactionRules(*text, path);
}

}  // namespace diagsnap::redact
