#pragma once
// The compiled redactor and the streaming session that applies it.
//
// A Redactor is built once from the built-in rules and any extra ones, and is
// then used from any number of threads at once; each text or file gets its own
// RedactionSession. A session takes the text in blocks of any size: it works on
// complete lines (a secret cut by a block boundary is whole again once its line
// is), keeps a partial line until the rest arrives, and cuts a line longer than
// the window into overlapping windows, so memory stays within window + block.
//
// Redacting the output again changes nothing. Within a pass, the mark and PEM
// markers are never masked, and a line that changed is redacted again, from
// the state before it, until it settles (a line that does not settle in 8
// rounds is masked whole). That keeps almost every text to one pass, but a mask
// can still change how later lines read (a quote it took leaves a value open),
// so a text that changed is passed over again until a pass changes nothing;
// one that still changes after kRedactionPasses passes has every line masked
// whole (LineMaskSession), which no pass changes. Redactor::Redact and
// RedactFile both keep this promise, also for lines longer than the window.
//
// Limits of the windows (a line longer than StreamLimits::window): a match is
// found whole when it is at most `longestMatch` long (64 KiB by default: a
// 16384-bit PEM key inside a JSON string, or a JWT, stays below it); a longer
// one may be masked only in part. A `key: value` or PEM body whose line is cut
// is masked to the line's end, however long.

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/redact_layouts.h"
#include "common/redact_rules.h"
#include "common/redact_scan.h"

namespace re2 {
class RE2;
}

namespace diagsnap::redact {

// Masks made, by rule name; rules that made none are left out.
using RuleCounts = std::map<std::string, uint64_t>;

// Adds the counts of a later pass over the same text.
void AddCounts(RuleCounts& total, const RuleCounts& more);

// Passes of the rules over a text that still changes before its lines are
// masked whole. Real text settles in one or two; only constructed text needs more.
inline constexpr int kRedactionPasses = 4;

// Sizes are raised where they make no sense: at least one byte a read, a window
// of at least two longest matches.
struct StreamLimits {
  size_t readSize = size_t{1} << 20;       // bytes read from a file at a time
  size_t window = size_t{1} << 20;         // the longest line worked on whole
  size_t longestMatch = size_t{64} << 10;  // how much windows overlap
};

struct RedactorOptions {
  ScanEngine engine = ScanEngine::Automatic;  // the prefilter (benchmarks and tests choose)
  StreamLimits limits;                        // tests shrink them to reach every cut
};

struct RedactedText {
  std::string text;
  RuleCounts counts;
};

class Redactor {
 public:
  // The built-in rules plus `extra` (from LoadRedactionRules). Fails only for an
  // extra rule that RE2 refuses.
  static std::expected<std::shared_ptr<const Redactor>, std::string> Create(std::vector<RedactionRule> extra = {},
                                                                            RedactorOptions options = {});
  ~Redactor();

  // A text held in memory (a command's stderr kept in a status record), passed
  // over until it settles. With limits: taken in blocks and windows of those
  // sizes (tests reach every cut).
  RedactedText Redact(std::string_view text) const { return Redact(text, limits_); }
  RedactedText Redact(std::string_view text, const StreamLimits& limits) const;

  // Rule names by rule index: the built-in rules in BuiltInRule order, then the extra rules.
  const std::vector<std::string>& RuleNames() const { return names_; }
  const StreamLimits& Limits() const { return limits_; }
  std::string EngineName() const { return scanner_->EngineName(); }

  // Counts by rule index as a session keeps them, by name with zeros left out.
  RuleCounts Named(const std::vector<uint64_t>& counts) const;

 private:
  friend class RedactionSession;
  RedactedText OnePass(std::string_view text, const StreamLimits& limits) const;
  struct PatternRule {
    unsigned rule;
    std::unique_ptr<re2::RE2> regex;
  };
  Redactor() = default;

  std::vector<std::string> names_;
  std::vector<PatternRule> patterns_;  // url, authorization, JWT, cloud keys, then the extra rules
  std::unique_ptr<re2::RE2> assignment_;
  std::unique_ptr<re2::RE2> envFlow_;
  std::unique_ptr<PrefilterScanner> scanner_;
  StreamLimits limits_;
};

// Where a session's output goes. `changed` says whether the bytes differ from
// the input they stand for, so that a file sink can avoid writing a file that
// keeps every byte.
class OutputSink {
 public:
  virtual ~OutputSink() = default;
  virtual void Write(std::string_view bytes, bool changed) = 0;
};

class RedactionSession {
 public:
  RedactionSession(const Redactor& redactor, OutputSink& sink, const StreamLimits& limits);
  ~RedactionSession();

  // Works on what it can of `data` and returns how many bytes it used; the rest
  // (a partial line) must be given again, followed by more, in the next call.
  // With `atEnd` it uses everything.
  size_t Feed(std::string_view data, bool atEnd);
  // After the last Feed: writes a line still kept back.
  void Finish();

  // Masks made so far, by rule index.
  const std::vector<uint64_t>& Counts() const { return counts_; }

 private:
  std::optional<size_t> NextLine(std::string_view data, size_t pos, bool atEnd, bool knownHit);
  size_t Segment(std::string_view text, std::string_view newline, bool lineStart, bool lineEnds, bool knownHit);
  size_t SkipMaskedRest(std::string_view data, size_t pos, bool atEnd);
  void MatchRules(std::string_view text, size_t handledUntil, bool lineStart);
  void MatchAssignments(std::string_view text, size_t handledUntil, bool lineStart);
  void MatchEnvFlow(std::string_view text);
  void MatchPattern(const re2::RE2& regex, unsigned rule, std::string_view text);
  void Emit(std::string_view text);
  void ReleaseHeld(const LayoutResult& layout);
  void Settle();

  const Redactor& redactor_;
  OutputSink& sink_;
  StreamLimits limits_;
  std::unique_ptr<ScanScratch> scratch_;
  LayoutTracker tracker_;
  LayoutTracker before_;  // the tracker as it was before the current line
  std::vector<uint64_t> counts_;
  uint64_t lastValue_ = 0;  // the multi-line value counted last
  std::vector<Span> spans_;
  std::string line_;     // a changed line being put together
  std::string held_;     // a line the tracker keeps back, with its newline
  bool inLine_ = false;  // the last segment did not end its line
  bool carry_ = false;   // and the rest of that line is masked
};

// The last pass over a text that the rules did not settle: each line's content
// becomes the mark, its line break (and a carriage return before it) stays, and
// an empty line stays empty. A line that is the mark already is unchanged; every
// other counts as one secret_assignment mask. The output is made of the mark
// and line breaks only, which no rule or layout changes. Same Feed/Finish shape
// as RedactionSession; it keeps a few bytes of a line, however long.
class LineMaskSession {
 public:
  LineMaskSession(const Redactor& redactor, OutputSink& sink);

  size_t Feed(std::string_view data, bool atEnd);  // uses all of `data`
  void Finish();
  const std::vector<uint64_t>& Counts() const { return counts_; }

 private:
  void EndLine(std::string_view newline);

  OutputSink& sink_;
  std::vector<uint64_t> counts_;
  uint64_t length_ = 0;  // bytes of the current line so far
  std::string head_;     // its first bytes, as many as the mark and a carriage return take
  char last_ = 0;        // its last byte so far
};

}  // namespace diagsnap::redact
