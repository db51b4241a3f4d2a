// Shell quoting: for any bytes, the quoted text is read by /bin/sh as exactly
// one word equal to the trimmed input. Every input is checked against a model
// of the POSIX shell's word reading; a sample also goes through the real
// /bin/sh, between two other words as the command lines use it.

#include <atomic>
#include <optional>

#include "common/process.h"
#include "fuzz/harness.h"
#include "fuzz/targets.h"

namespace {

using namespace diagsnap::fuzz;

// The word the shell makes of text, when text is exactly one word: letters,
// digits and - _ . / : = , + @ unquoted, '...' spans (no ' inside), and \' .
// Anything else unquoted (space, $, `, ;, a quote left open...) would split,
// expand or end the word, so the model refuses it.
std::optional<std::string> ReadOneWord(std::string_view text) {
  std::string word;
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '\'') {
      const size_t close = text.find('\'', i + 1);
      if (close == std::string_view::npos) return std::nullopt;
      word.append(text.substr(i + 1, close - i - 1));
      i = close + 1;
    } else if (c == '\\' && i + 1 < text.size() && text[i + 1] == '\'') {
      word += '\'';
      i += 2;
    } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::string_view("-_./:=,+@").find(c) != std::string_view::npos) {
      word += c;
      ++i;
    } else {
      return std::nullopt;
    }
  }
  return word;
}

// The real shell: "set -- a <quoted> b" must leave three words with ours in the middle.
void CheckWithRealShell(const std::string& quoted, std::string_view expected) {
  const std::string script = "set -- a " + quoted + " b\nprintf '%s:%s' \"$#\" \"$2\"";
  diagsnap::SpawnRequest request;
  request.argv = {"/bin/sh", "-c", script};
  request.out = diagsnap::Stream::Capture;
  const auto result = diagsnap::RunProcess(request);
  Check(result.has_value() && result->Succeeded(), "/bin/sh runs the quoted word", quoted);
  Check(result->output == "3:" + std::string(expected), "/bin/sh reads the quoted text as the trimmed input",
        quoted + "\n-> " + result->output);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input = AsText(data, size);
  const std::string quoted = QuoteForShell(input);
  const std::string_view trimmed = TrimAsQuotingDoes(input);
  // An empty value stays empty by design: it then adds no word at all.
  if (trimmed.empty()) {
    Check(quoted.empty(), "an empty value stays empty", quoted);
    return 0;
  }
  const auto word = ReadOneWord(quoted);
  Check(word.has_value(), "the quoted text is one shell word", quoted);
  Check(*word == trimmed, "the word is the trimmed input", quoted);
  // The real shell costs a process: one input in 64, and never one holding a
  // NUL, which no command line can carry.
  static std::atomic<unsigned> counter{0};
  if (counter++ % 64 == 0 && trimmed.find('\0') == std::string_view::npos) CheckWithRealShell(quoted, trimmed);
  return 0;
}
