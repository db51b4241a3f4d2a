#pragma once
// The code under test as the harnesses see it: a few narrow calls that use the
// programs' public interfaces the way the programs themselves do. When one of
// those interfaces changes, this file and targets.cpp are the only places the
// harnesses need mending.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "wrapper/manifest.h"

namespace diagsnap::fuzz {

// ---- collector command line ----

struct CollectorFlagInfo {
  std::string name;
  bool boolean = false;  // takes no value of its own
  bool integer = false;  // takes a number
};
std::vector<CollectorFlagInfo> CollectorFlagInfos();

struct CollectorLine {
  bool refused = false;
  std::string message;      // the refusal line, without newline
  std::string stderrText;   // what the collector writes to standard error on refusal
  int exitStatus = 0;       // on refusal
  std::string usage;        // the usage listing the refusal ends with
  std::string settled;      // "run", "help", "version" or "incompatible" when not refused
  bool kubectl = false;     // --kubectl was given (and not set false)
  bool oc = false;          // --oc likewise
  std::vector<std::string> rest;  // the words after the options
};
// Parses and settles as the collector's main does, printing nothing.
CollectorLine RunCollectorCommandLine(const std::vector<std::string>& args);

// ---- shell quoting ----
std::string QuoteForShell(std::string_view value);
std::string_view TrimAsQuotingDoes(std::string_view value);

// ---- wrapper command line ----
struct WrapperLine {
  enum class Action { Run, Help, Refuse } action = Action::Refuse;
  std::string text;  // help or refusal text
};
WrapperLine ParseWrapperCommandLine(const std::vector<std::string>& args);
// The names of the root command's sub-commands.
std::vector<std::string> WrapperSubcommandNames();

// ---- collected archive extraction ----
std::expected<void, std::string> ExtractArchive(const std::string& dst, int fd);
// The bytes the extractor's gzip stream decompresses from fd (read from its
// current offset) before it ends or fails; more than cap when there are more.
size_t DecompressedBytes(int fd, size_t cap);

// ---- pod status ----
struct PodContainerStatus {
  std::string id, image, name;
};
std::expected<std::vector<PodContainerStatus>, std::string> DecodePodStatus(const std::string& yaml);

// ---- manifest writer ----
std::string ManifestJsonText(const wrapper::Manifest& manifest);

// ---- redaction ----
struct Redaction {
  std::string text;
  uint64_t masks = 0;
};
// The built-in rules over text, taken in blocks of readSize bytes and windows of
// `window` overlapping by `longestMatch` (0: the defaults).
Redaction RedactBuiltIn(std::string_view text, size_t readSize = 0, size_t window = 0, size_t longestMatch = 0);

}  // namespace diagsnap::fuzz
