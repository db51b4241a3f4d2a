/*
 * Turns the results of the collector, the wrapper and the redactor into plain structs and strings
 * that a harness can compare. Refusals and decoding errors come back as text, while a redactor
 * that cannot be built ends the process. The two archive calls read from one descriptor and do not
 * rewind it, so a caller that counts the bytes first must seek back before extracting. Apart from
 * the redactor, which is built once and reused, nothing is kept here between calls.
 */
#include "fuzz/targets.h"

#include "collector/flags.h"
#include "collector/operator.h"
#include "collector/options.h"
#include "collector/shell_line.h"
#include "common/redact_engine.h"
#include "common/run_status.h"
#include "common/text.h"
#include "wrapper/cli.h"
#include "wrapper/gzip_stream.h"
#include "wrapper/model.h"
#include "wrapper/untar.h"

namespace diagsnap::fuzz {

std::vector<CollectorFlagInfo> CollectorFlagInfos() {
  std::vector<CollectorFlagInfo> infos;
  for (const FlagSpec& spec : CollectorFlags()) {
    infos.push_back({spec.name, spec.kind == FlagKind::Boolean, spec.kind == FlagKind::Integer});
  }
  return infos;
}

// Goes through two stages, parsing and then settling, and either can refuse. A refusal by the
// parser returns early, so kubectl, oc, rest and settled keep their defaults; a refusal while
// settling comes after the first three are filled and leaves only settled empty.
CollectorLine RunCollectorCommandLine(const std::vector<std::string>& args) {
  constexpr std::string_view kProgram = "diagsnap-collector";
  CollectorLine line;
  line.usage = UsageListing(kProgram, CollectorFlags());
  const auto parsed = ParseFlags(args, CollectorFlags());
  if (!parsed) {
    line.refused = true;
    line.message = parsed.error().message;
    line.exitStatus = parsed.error().exitStatus;
    line.stderrText = RefusalText(parsed.error(), kProgram, CollectorFlags());
    return line;
  }
  line.kubectl = parsed->Bool("kubectl");
  line.oc = parsed->Bool("oc");
  line.rest = parsed->rest;
  const Settled settled = SettleOptions(*parsed);
  switch (settled.outcome) {
    case SettleOutcome::Refused: {
      // Told as main tells it: a refusal like the parser's.
      const ParseRefusal refusal{settled.refusal, kExitUsage};
      line.refused = true;
      line.message = refusal.message;
      line.exitStatus = refusal.exitStatus;
      line.stderrText = RefusalText(refusal, kProgram, CollectorFlags());
      break;
    }
    case SettleOutcome::Run: line.settled = "run"; break;
    case SettleOutcome::Help: line.settled = "help"; break;
    case SettleOutcome::Version: line.settled = "version"; break;
    case SettleOutcome::Incompatible: line.settled = "incompatible"; break;
  }
  return line;
}

std::string QuoteForShell(std::string_view value) { return ShellLine().Value(value).Text(); }
std::string_view TrimAsQuotingDoes(std::string_view value) { return TrimSpace(value); }

WrapperLine ParseWrapperCommandLine(const std::vector<std::string>& args) {
  using wrapper::CommandLine;
  const CommandLine parsed = wrapper::parseCommandLine(args);
  WrapperLine line;
  line.text = parsed.text;
  // Both run actions become one, so a harness cannot tell a root run from a package-only run.
  switch (parsed.action) {
    case CommandLine::Action::RunRoot:
    case CommandLine::Action::RunPackageOnly: line.action = WrapperLine::Action::Run; break;
    case CommandLine::Action::ShowHelp: line.action = WrapperLine::Action::Help; break;
    case CommandLine::Action::Refuse: line.action = WrapperLine::Action::Refuse; break;
  }
  return line;
}

std::vector<std::string> WrapperSubcommandNames() {
  return {wrapper::kPackageOnlyCommandName, wrapper::kHelpCommandName, wrapper::kCompletionCommandName};
}

std::expected<void, std::string> ExtractArchive(const std::string& dst, int fd) {
  auto extracted = wrapper::UnGZipTarFile(dst, fd);
  if (!extracted) return std::unexpected(extracted.error().text);
  return {};
}

size_t DecompressedBytes(int fd, size_t cap) {
  wrapper::GzipStream stream(fd);
  size_t total = 0;
  // An error or an empty block ends the count. The cap is tested before a block is added, so the
  // total may pass it by part of a block: with a cap of 100 and blocks of 60 the result is 120,
  // which tells the caller there was more. A total equal to the cap reads on, since the stream may
  // end right there.
  for (auto next = stream.Next(); next && !next->empty() && total <= cap; next = stream.Next()) total += next->size();
  return total;
}

std::expected<std::vector<PodContainerStatus>, std::string> DecodePodStatus(const std::string& yaml) {
  auto decoded = wrapper::decodePodStatus(yaml);
  if (!decoded) return std::unexpected(decoded.error());
  std::vector<PodContainerStatus> entries;
  for (const auto& entry : decoded->ContainerStatuses) entries.push_back({entry.ContainerID, entry.Image, entry.Name});
  return entries;
}

std::string ManifestJsonText(const wrapper::Manifest& manifest) { return wrapper::manifestJson(manifest); }

Redaction RedactBuiltIn(std::string_view text, size_t readSize, size_t window, size_t longestMatch) {
  static const auto redactor = redact::Redactor::Create();
  if (!redactor) std::abort();
  redact::StreamLimits limits = (*redactor)->Limits();
  // Zero keeps the redactor's own limit, so each of the three can be changed alone.
  if (readSize != 0) limits.readSize = readSize;
  if (window != 0) limits.window = window;
  if (longestMatch != 0) limits.longestMatch = longestMatch;
  redact::RedactedText redacted = (*redactor)->Redact(text, limits);
  // Only the text is moved out; the counts are still read below.
  Redaction result{std::move(redacted.text)};
  // Sums over the rules: counts of 2 and 3 give 5 masks.
  for (const auto& [rule, count] : redacted.counts) result.masks += count;
  return result;
}

}  // namespace diagsnap::fuzz
