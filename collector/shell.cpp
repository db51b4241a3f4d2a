/*
 * Trims and quotes single values for a shell line, joins finished words and splits text at a
 * separator. JoinWords adds no quotes, so outside values go through ShellQuote first.
 */
#include "collector/shell.h"

namespace diagsnap {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

bool IsSafe(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-': case '_': case '.': case '/': case ':': case '=': case ',': case '+': case '@':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string_view TrimSpace(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size() && IsSpace(text[begin])) ++begin;
  // Stopping at begin makes text of white space alone come out empty.
  size_t end = text.size();
  while (end > begin && IsSpace(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

std::string ShellQuote(std::string_view value) {
  const std::string_view trimmed = TrimSpace(value);
  bool safe = true;
  for (char c : trimmed) safe = safe && IsSafe(c);
  // An empty value also ends here, unquoted, so the shell sees no word at all.
  if (safe) return std::string(trimmed);
  std::string out = "'";
  for (char c : trimmed) {
    if (c == '\'') {
      // Closes the quotes, adds an escaped quote and reopens them: it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += "'";
  return out;
}

std::string JoinWords(const std::vector<std::string>& words) {
  std::string out;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i) out += ' ';
    out += words[i];
  }
  return out;
}

std::vector<std::string> SplitKeepEmpty(std::string_view text, char sep) {
  std::vector<std::string> pieces;
  size_t start = 0;
  for (;;) {
    size_t pos = text.find(sep, start);
    if (pos == std::string_view::npos) {
      // The rest is added even when empty: "a,,b," gives a, empty, b, empty, and empty text gives
      // one empty piece.
      pieces.emplace_back(text.substr(start));
      return pieces;
    }
    pieces.emplace_back(text.substr(start, pos - start));
    start = pos + 1;
  }
}

}  // namespace diagsnap
