#include "common/redact_engine.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace diagsnap::redact {

namespace {

// Terms that make a name secret (see SensitiveName and SecretAssignmentName);
// the prefilter looks for any of them before a separator.
#define DIAGSNAP_SECRET_TERMS "pass|pwd|secret|token|key|cred|auth"

// Prefilter expressions, in the syntax both engines read. Each matches, within a
// line, wherever a rule or layout could act; a miss lets a line pass untouched.
const std::vector<std::string>& PrefilterExpressions() {
  static const std::vector<std::string> expressions = {
      R"([A-Za-z][A-Za-z0-9+.\-]*://[^:/@ \t\r\n]*:[^@/ \t\r\n]+@)",
      R"((?i)authorization\\?["']?[ \t]*[:=])",
      R"([Bb]earer[ \t]+[A-Za-z0-9._~+/\-]{8})",
      R"(eyJ[A-Za-z0-9_\-]{2,}\.[A-Za-z0-9_\-]{2,}\.[A-Za-z0-9_\-]{2})",
      R"(-----BEGIN [A-Z0-9 ]*PRIVATE KEY-----)",
      R"((?:A3T[A-Z0-9]|AKIA|ASIA|ABIA|ACCA|AGPA|AIDA|AIPA|ANPA|ANVA|AROA|APKA)[A-Z0-9]{16})",
      R"(AIza[0-9A-Za-z_\-]{35})",
      R"((?i)(?:)" DIAGSNAP_SECRET_TERMS R"()[A-Za-z0-9_.\-]*\\?["']?[ \t]*[:=])",
      R"(name\\?["']?[ \t]*:[ \t]*\\?["']?[A-Za-z0-9_.\-]*(?i:)" DIAGSNAP_SECRET_TERMS R"())",
      R"(^[ \t]*(?:- +)?["']?data["']?[ \t]*:[ \t]*\{?[ \t]*\r?$)",
      R"(^[ \t]*Environment:[ \t]*\r?$)",
      R"(^Data\r?$)",
  };
  return expressions;
}

struct BuiltInPattern {
  unsigned rule;
  const char* regex;  // the first capture group that takes part is what is masked
};

const BuiltInPattern kBuiltInPatterns[] = {
    // The password runs to the last '@' before the path, query or fragment: one
    // written with a raw '@' ("p@ss") is masked whole.
    {kUrlCredentials, R"([A-Za-z][A-Za-z0-9+.\-]*://[^:/@\s]*:([^/?#\s"']+)@)"},
    {kAuthorizationHeader,
     R"((?i)\b(?:proxy-)?authorization\\?["']?[ \t]*[:=][ \t]*\\?["']?(?:(?:bearer|basic|token)[ \t]+)?([^\s"'\\,;]+))"
     R"(|\b[Bb]earer[ \t]+([A-Za-z0-9._~+/\-]{8,}=*))"},
    {kJsonWebToken, R"(\beyJ[A-Za-z0-9_\-]{2,}\.[A-Za-z0-9_\-]{2,}\.[A-Za-z0-9_\-]{2,})"},
    {kCloudAccessKey, R"(\b(?:A3T[A-Z0-9]|AKIA|ASIA|ABIA|ACCA|AGPA|AIDA|AIPA|ANPA|ANVA|AROA|APKA)[A-Z0-9]{16}\b)"
                      R"(|\bAIza[0-9A-Za-z_\-]{35})"},
};

// name, then an optional closing quote, then the separator.
constexpr const char* kAssignment =
    R"(([A-Za-z0-9_.\-]*(?i:)" DIAGSNAP_SECRET_TERMS R"()[A-Za-z0-9_.\-]*)(\\?["']?)[ \t]*([:=]))";
// {"name":"DB_PASSWORD","value": (flow YAML and JSON, also escaped inside a JSON string)
constexpr const char* kEnvFlow =
    R"(\\?["']?name\\?["']?[ \t]*:[ \t]*\\?["']?([A-Za-z0-9_.\-]+)\\?["']?[ \t]*,[ \t]*\\?["']?value\\?["']?[ \t]*:[ \t]*)";

std::expected<std::unique_ptr<RE2>, std::string> Compile(std::string_view pattern) {
  RE2::Options options;
  options.set_log_errors(false);
  auto regex = std::make_unique<RE2>(re2::StringPiece(pattern.data(), pattern.size()), options);
  if (!regex->ok()) return std::unexpected(regex->error());
  return regex;
}

re2::StringPiece Piece(std::string_view text) { return {text.data(), text.size()}; }

bool IsAuthorizationName(std::string_view name) {
  auto lower = [](std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
  };
  const std::string lowered = lower(name);
  return lowered == "authorization" || lowered == "proxy-authorization";
}

size_t LeadingBlanks(std::string_view line) {
  size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  return i;
}

void Count(const Span& span, std::vector<uint64_t>& counts, uint64_t& lastValue) {
  if (span.value != 0 && span.value == lastValue) return;
  ++counts[span.rule];
  lastValue = span.value;
}

struct Range {
  size_t begin, end;
};

// What no span masks: the mark itself, so that a second pass changes nothing,
// and the BEGIN/END markers of PEM blocks, so that a second pass still sees
// where a key ends. In text order.
std::vector<Range> ProtectedRanges(std::string_view text) {
  std::vector<Range> ranges;
  for (size_t at = text.find(kRedactedMark); at != std::string_view::npos;
       at = text.find(kRedactedMark, at + kRedactedMark.size())) {
    ranges.push_back({at, at + kRedactedMark.size()});
  }
  for (size_t at = text.find("-----"); at != std::string_view::npos; at = text.find("-----", at + 1)) {
    if (const size_t end = PemMarkerEnd(text, at); end != std::string_view::npos) {
      ranges.push_back({at, end});
      at = end - 1;
    }
  }
  std::sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) { return a.begin < b.begin; });
  return ranges;
}

// Replaces the spans of `text` in `out`; protected parts stay as they are. Returns whether anything
// was replaced; counts the masks by rule.
// `lastValue`: the value counted last; a value over several lines counts at its
// first change.
bool ApplySpans(std::string_view text, std::vector<Span>& spans, std::vector<uint64_t>& counts, uint64_t& lastValue,
                std::string& out) {
  // By start; of two that start together the longer, then the more specific rule
  // (lower index: the layouts and shapes before the catch-all assignment).
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) {
    if (a.begin != b.begin) return a.begin < b.begin;
    if (a.end != b.end) return a.end > b.end;
    return a.rule < b.rule;
  });
  // Overlapping or touching spans become one, under the rule of the first.
  std::vector<Span> merged;
  for (const Span& span : spans) {
    if (span.end <= span.begin) continue;
    if (!merged.empty() && span.begin <= merged.back().end) {
      Span& last = merged.back();
      last.end = std::max(last.end, span.end);
      last.empty = last.empty && span.empty;
      continue;
    }
    merged.push_back(span);
  }

  const std::vector<Range> kept = ProtectedRanges(text);
  out.clear();
  bool changed = false;
  size_t at = 0;
  size_t next = 0;  // the first protected range that may still meet a span
  for (const Span& span : merged) {
    // A protected range that the previous span ended in may reach into this one.
    const size_t begin = std::max(span.begin, at);
    if (begin >= span.end) continue;
    out.append(text.substr(at, begin - at));
    size_t piece = begin;
    bool masked = false;
    auto replace = [&](size_t from, size_t to) {
      if (to <= from) return;
      if (!span.empty) out.append(kRedactedMark);
      masked = true;
    };
    while (next < kept.size() && kept[next].end <= piece) ++next;
    for (size_t k = next; k < kept.size() && kept[k].begin < span.end; ++k) {
      replace(piece, kept[k].begin);
      const size_t from = std::max(kept[k].begin, piece);
      out.append(text.substr(from, kept[k].end - from));
      piece = kept[k].end;
    }
    if (piece < span.end) replace(piece, span.end);
    if (masked) {
      changed = true;
      Count(span, counts, lastValue);
    }
    at = std::max(span.end, piece);
  }
  out.append(text.substr(std::min(at, text.size())));
  return changed;
}

}  // namespace

Redactor::~Redactor() = default;

std::expected<std::shared_ptr<const Redactor>, std::string> Redactor::Create(std::vector<RedactionRule> extra,
                                                                             RedactorOptions options) {
  std::shared_ptr<Redactor> redactor(new Redactor());
  redactor->limits_ = options.limits;
  for (const RedactionRule& rule : BuiltInRules()) redactor->names_.push_back(rule.name);
  for (const BuiltInPattern& pattern : kBuiltInPatterns) {
    auto regex = Compile(pattern.regex);
    if (!regex)
      return std::unexpected(fmt::format("built-in rule {}: {}", redactor->names_[pattern.rule], regex.error()));
    redactor->patterns_.push_back({pattern.rule, std::move(*regex)});
  }
  std::vector<std::string> extraPatterns;
  for (RedactionRule& rule : extra) {
    auto regex = Compile(rule.pattern);
    if (!regex) return std::unexpected(fmt::format("{}: {}", rule.name, regex.error()));
    redactor->patterns_.push_back({static_cast<unsigned>(redactor->names_.size()), std::move(*regex)});
    redactor->names_.push_back(std::move(rule.name));
    extraPatterns.push_back(std::move(rule.pattern));
  }
  auto assignment = Compile(kAssignment);
  auto envFlow = Compile(kEnvFlow);
  if (!assignment || !envFlow) return std::unexpected("built-in assignment rules do not compile");
  redactor->assignment_ = std::move(*assignment);
  redactor->envFlow_ = std::move(*envFlow);
  auto scanner = PrefilterScanner::Build(PrefilterExpressions(), extraPatterns, options.engine);
  if (!scanner) return std::unexpected(fmt::format("redaction prefilter: {}", scanner.error()));
  redactor->scanner_ = std::move(*scanner);
  return std::shared_ptr<const Redactor>(std::move(redactor));
}

RuleCounts Redactor::Named(const std::vector<uint64_t>& counts) const {
  RuleCounts named;
  for (size_t i = 0; i < counts.size() && i < names_.size(); ++i) {
    if (counts[i] != 0) named[names_[i]] += counts[i];
  }
  return named;
}

namespace {
struct StringSink final : OutputSink {
  std::string text;
  void Write(std::string_view bytes, bool) override { text.append(bytes); }
};

// One pass of `Session` over a text, in blocks of the read size as a file
// arrives, so that tests reach every cut.
template <typename Session>
std::string PassOver(Session& session, StringSink& sink, std::string_view text, size_t readSize) {
  sink.text.reserve(text.size());
  size_t pos = 0, end = 0;
  do {
    end = std::min(text.size(), end + std::max<size_t>(readSize, 1));
    pos += session.Feed(text.substr(pos, end - pos), end == text.size());
  } while (end < text.size());
  session.Finish();
  return std::move(sink.text);
}
}  // namespace

void AddCounts(RuleCounts& total, const RuleCounts& more) {
  for (const auto& [rule, count] : more) total[rule] += count;
}

RedactedText Redactor::OnePass(std::string_view text, const StreamLimits& limits) const {
  StringSink sink;
  RedactionSession session(*this, sink, limits);
  std::string out = PassOver(session, sink, text, limits.readSize);
  return {std::move(out), Named(session.Counts())};
}

RedactedText Redactor::Redact(std::string_view text, const StreamLimits& limits) const {
  RedactedText result = OnePass(text, limits);
  bool settled = result.text == text;
  for (int pass = 1; !settled && pass < kRedactionPasses; ++pass) {
    RedactedText again = OnePass(result.text, limits);
    settled = again.text == result.text;
    AddCounts(result.counts, again.counts);
    result.text = std::move(again.text);
  }
  if (!settled) {
    StringSink sink;
    LineMaskSession masker(*this, sink);
    result.text = PassOver(masker, sink, result.text, limits.readSize);
    AddCounts(result.counts, Named(masker.Counts()));
  }
  return result;
}

// ---- RedactionSession ----

namespace {
StreamLimits Sane(StreamLimits limits) {
  limits.readSize = std::max<size_t>(limits.readSize, 1);
  limits.longestMatch = std::max<size_t>(limits.longestMatch, 1);
  limits.window = std::max(limits.window, 2 * limits.longestMatch);
  return limits;
}
}  // namespace

RedactionSession::RedactionSession(const Redactor& redactor, OutputSink& sink, const StreamLimits& limits)
    : redactor_(redactor),
      sink_(sink),
      limits_(Sane(limits)),
      scratch_(redactor.scanner_->NewScratch()),
      counts_(redactor.names_.size(), 0) {}

RedactionSession::~RedactionSession() = default;

void RedactionSession::Emit(std::string_view text) {
  if (!text.empty()) sink_.Write(text, false);
}

size_t RedactionSession::Feed(std::string_view data, bool atEnd) {
  size_t pos = 0;
  while (pos < data.size()) {
    if (carry_) {
      pos = SkipMaskedRest(data, pos, atEnd);
      continue;
    }
    if (inLine_ || tracker_.Active()) {
      const auto next = NextLine(data, pos, atEnd, false);
      if (!next) break;
      pos = *next;
      continue;
    }
    // Fast path: one prefilter scan over every complete line left; the lines
    // before its first hit pass as they are.
    size_t chunkEnd = data.size();
    if (!atEnd) {
      const void* lastNewline = memrchr(data.data() + pos, '\n', data.size() - pos);
      chunkEnd = lastNewline ? static_cast<const char*>(lastNewline) - data.data() + 1 : pos;
    }
    if (chunkEnd == pos) {
      const auto next = NextLine(data, pos, atEnd, false);  // a partial line: only a full window goes on
      if (!next) break;
      pos = *next;
      continue;
    }
    const std::string_view chunk = data.substr(pos, chunkEnd - pos);
    const auto hit = redactor_.scanner_->FirstHit(chunk, *scratch_);
    if (!hit) {
      Emit(chunk);
      pos = chunkEnd;
      continue;
    }
    const size_t last = pos + std::max<size_t>(*hit, 1) - 1;  // a byte of the hit's line
    const void* before = last > pos ? memrchr(data.data() + pos, '\n', last - pos) : nullptr;
    const size_t lineStart = before ? static_cast<const char*>(before) - data.data() + 1 : pos;
    Emit(data.substr(pos, lineStart - pos));
    pos = *NextLine(data, lineStart, true, true);
  }
  return pos;
}

// The segment at `pos`: a whole line, or a window of one too long to hold.
// Nothing when more data is needed first.
std::optional<size_t> RedactionSession::NextLine(std::string_view data, size_t pos, bool atEnd, bool knownHit) {
  const size_t window = limits_.window;
  const void* found = memchr(data.data() + pos, '\n', data.size() - pos);
  const size_t lineEnd = found ? static_cast<const char*>(found) - data.data() : data.size();
  const bool complete = found != nullptr || atEnd;
  const bool lineStart = !inLine_;
  if (complete && lineEnd - pos <= window) {
    const std::string_view newline = data.substr(lineEnd, found ? 1 : 0);
    Segment(data.substr(pos, lineEnd - pos), newline, lineStart, true, knownHit);
    inLine_ = false;
    return lineEnd + newline.size();
  }
  if (lineEnd - pos < window) return std::nullopt;
  const size_t used = Segment(data.substr(pos, window), {}, lineStart, false, knownHit);
  inLine_ = true;
  return pos + used;
}

size_t RedactionSession::SkipMaskedRest(std::string_view data, size_t pos, bool atEnd) {
  const void* found = memchr(data.data() + pos, '\n', data.size() - pos);
  if (!found) {
    if (atEnd) carry_ = inLine_ = false;
    return data.size();
  }
  size_t newline = static_cast<const char*>(found) - data.data();
  if (newline > pos && data[newline - 1] == '\r') --newline;
  sink_.Write(data.substr(newline, static_cast<const char*>(found) - data.data() + 1 - newline), true);
  carry_ = inLine_ = false;
  return static_cast<const char*>(found) - data.data() + 1;
}

size_t RedactionSession::Segment(std::string_view text, std::string_view newline, bool lineStart, bool lineEnds,
                                 bool knownHit) {
  spans_.clear();
  LayoutResult layout;
  if (lineStart) {
    before_ = tracker_;
    layout = tracker_.Step(text, lineEnds, spans_);
  }
  ReleaseHeld(layout);
  if (layout.hold) {
    held_.assign(text);
    held_.append(newline);
    return text.size();
  }
  if (!layout.consumed && (knownHit || redactor_.scanner_->FirstHit(text, *scratch_))) {
    MatchRules(text, layout.handledUntil, lineStart);
  }

  size_t used = text.size();
  bool toLineEnd = false;
  if (!lineEnds) {
    // A match that starts in the overlap is found again, whole, in the next window.
    const size_t commit = text.size() - limits_.longestMatch;
    std::erase_if(spans_, [&](const Span& span) { return span.anchor >= commit && !span.toLineEnd; });
    used = commit;
    for (Span& span : spans_) {
      used = std::max(used, std::min(span.end, text.size()));
      if (span.toLineEnd) {
        span.end = text.size();
        used = text.size();
        toLineEnd = true;
      }
    }
  }
  const std::string_view part = text.substr(0, used);
  if (spans_.empty()) {
    Emit(part);
  } else {
    const bool changed = ApplySpans(part, spans_, counts_, lastValue_, line_);
    if (changed && lineStart && lineEnds && layout.release == Release::None) Settle();
    sink_.Write(line_, changed);
    // The rest of the line goes with the value masked here; a value that was
    // already the mark keeps its line as it is.
    carry_ = toLineEnd && changed;
  }
  if (lineEnds) Emit(newline);
  return used;
}

// Masking can make a line read differently (a mask that took a closing quote
// leaves one open), so the masked line is redacted again, from the state before
// it, until nothing changes: then a second pass over the output, which reaches
// this line in the same state, finds nothing to do, and leaves the same state
// for the next line. A line that does not settle in a few rounds is masked whole.
void RedactionSession::Settle() {
  constexpr int kRounds = 8;
  std::string current = std::move(line_);
  for (int round = 0;; ++round) {
    LayoutTracker trial = before_;
    spans_.clear();
    if (round == kRounds) {
      const size_t end = current.find_last_not_of("\r") + 1;
      spans_.push_back({.begin = 0, .end = end, .rule = kSecretAssignment});
    }
    const LayoutResult again = trial.Step(current, true, spans_);
    if (again.hold || again.release != Release::None) break;  // keeps the state of the first round
    if (round < kRounds && !again.consumed && redactor_.scanner_->FirstHit(current, *scratch_)) {
      MatchRules(current, again.handledUntil, true);
    }
    tracker_ = trial;
    if (spans_.empty() || !ApplySpans(current, spans_, counts_, lastValue_, line_)) break;
    current = std::move(line_);
    if (round == kRounds) break;
  }
  line_ = std::move(current);
}

void RedactionSession::ReleaseHeld(const LayoutResult& layout) {
  if (layout.release == Release::None) return;
  if (layout.release == Release::AsIs) {
    Emit(held_);
  } else {
    const size_t content = held_.find_last_not_of("\r\n") + 1;
    line_.assign(kRedactedMark);
    line_.append(held_, content);
    Count(layout.releaseSpan, counts_, lastValue_);
    sink_.Write(line_, true);
  }
  held_.clear();
}

void RedactionSession::Finish() {
  LayoutResult layout;
  if (const auto span = tracker_.Finish()) {
    layout.release = Release::Masked;
    layout.releaseSpan = *span;
  }
  ReleaseHeld(layout);
}

void RedactionSession::MatchRules(std::string_view text, size_t handledUntil, bool lineStart) {
  for (const auto& pattern : redactor_.patterns_) MatchPattern(*pattern.regex, pattern.rule, text);
  MatchAssignments(text, handledUntil, lineStart);
  MatchEnvFlow(text);
}

void RedactionSession::MatchPattern(const RE2& regex, unsigned rule, std::string_view text) {
  const int groups = regex.NumberOfCapturingGroups();
  re2::StringPiece found[8];
  std::vector<re2::StringPiece> many;
  re2::StringPiece* submatches = found;
  if (groups + 1 > 8) {
    many.resize(groups + 1);
    submatches = many.data();
  }
  size_t start = 0;
  while (start <= text.size() &&
         regex.Match(Piece(text), start, text.size(), RE2::UNANCHORED, submatches, groups + 1)) {
    re2::StringPiece masked = submatches[0];
    for (int g = 1; g <= groups; ++g) {
      if (submatches[g].data() != nullptr) {
        masked = submatches[g];
        break;
      }
    }
    const size_t begin = masked.data() - text.data();
    const size_t matchBegin = submatches[0].data() - text.data();
    if (!masked.empty()) {
      spans_.push_back({.begin = begin, .end = begin + masked.size(), .rule = rule, .anchor = matchBegin});
    }
    const size_t matchEnd = matchBegin + submatches[0].size();
    start = std::max(matchEnd, start + 1);
  }
}

void RedactionSession::MatchAssignments(std::string_view text, size_t handledUntil, bool lineStart) {
  re2::StringPiece groups[4];
  size_t start = 0;
  while (start < text.size() &&
         redactor_.assignment_->Match(Piece(text), start, text.size(), RE2::UNANCHORED, groups, 4)) {
    const size_t nameBegin = groups[1].data() - text.data();
    const size_t separatorEnd = groups[3].data() - text.data() + 1;
    start = separatorEnd;
    const std::string_view name(groups[1].data(), groups[1].size());
    if (nameBegin < handledUntil) continue;
    // Part of a URL, a host:port or a key path ("redis:key:1"), not an assignment.
    if (nameBegin > 0 && std::strchr("/:@", text[nameBegin - 1]) != nullptr) continue;
    if (!SecretAssignmentName(name) || IsAuthorizationName(name)) continue;
    const bool atLineStart = lineStart && nameBegin == LeadingBlanks(text);
    const ValueStyle style = atLineStart          ? ValueStyle::RestOfLine
                             : !groups[2].empty() ? ValueStyle::Json
                                                  : ValueStyle::Word;
    const ValueExtent value = ReadValue(text, separatorEnd, style);
    if (value.form == ValueForm::None || value.form == ValueForm::Block) continue;
    if (value.end > value.begin && text[value.begin] == '=') continue;  // "token == x"
    spans_.push_back({.begin = value.begin,
                      .end = value.end,
                      .rule = kSecretAssignment,
                      .toLineEnd = value.form == ValueForm::Unclosed || style == ValueStyle::RestOfLine,
                      .anchor = nameBegin});
    start = std::max(start, value.end);
  }
}

void RedactionSession::MatchEnvFlow(std::string_view text) {
  re2::StringPiece groups[2];
  size_t start = 0;
  while (start < text.size() &&
         redactor_.envFlow_->Match(Piece(text), start, text.size(), RE2::UNANCHORED, groups, 2)) {
    const size_t matchBegin = groups[0].data() - text.data();
    const size_t valueStart = matchBegin + groups[0].size();
    start = valueStart;
    if (!SensitiveName(std::string_view(groups[1].data(), groups[1].size()))) continue;
    const ValueExtent value = ReadValue(text, valueStart, ValueStyle::Json);
    if (value.form == ValueForm::Quoted || value.form == ValueForm::Plain || value.form == ValueForm::Unclosed) {
      spans_.push_back({.begin = value.begin,
                        .end = value.end,
                        .rule = kEnvValue,
                        .toLineEnd = value.form == ValueForm::Unclosed,
                        .anchor = matchBegin});
    }
  }
}

// ---- LineMaskSession ----

LineMaskSession::LineMaskSession(const Redactor& redactor, OutputSink& sink)
    : sink_(sink), counts_(redactor.RuleNames().size(), 0) {}

// A line without a line break at the end is ended by Finish.
size_t LineMaskSession::Feed(std::string_view data, bool /*atEnd*/) {
  size_t pos = 0;
  while (pos < data.size()) {
    const void* found = memchr(data.data() + pos, '\n', data.size() - pos);
    const size_t end = found ? static_cast<const char*>(found) - data.data() : data.size();
    const std::string_view part = data.substr(pos, end - pos);
    if (!part.empty()) {
      length_ += part.size();
      const size_t kept = kRedactedMark.size() + 1;
      head_.append(part.substr(0, kept - std::min(head_.size(), kept)));
      last_ = part.back();
    }
    if (!found) break;
    EndLine("\n");
    pos = end + 1;
  }
  return data.size();
}

void LineMaskSession::Finish() {
  if (length_ > 0) EndLine({});
}

void LineMaskSession::EndLine(std::string_view newline) {
  const bool carriageReturn = length_ > 0 && last_ == '\r';
  const uint64_t content = length_ - (carriageReturn ? 1 : 0);
  const bool unchanged = content == 0 || (content == kRedactedMark.size() && head_.starts_with(kRedactedMark));
  std::string out(content == 0 ? "" : kRedactedMark);
  if (carriageReturn) out.push_back('\r');
  out.append(newline);
  sink_.Write(out, !unchanged);
  if (!unchanged) ++counts_[kSecretAssignment];
  length_ = 0;
  head_.clear();
  last_ = 0;
}

}  // namespace diagsnap::redact
