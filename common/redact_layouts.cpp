#include "common/redact_layouts.h"

#include <algorithm>
#include <cctype>

#include "common/redact_rules.h"

namespace diagsnap::redact {

namespace {

// A carriage return counts as blank, so in a CRLF file it stays outside the spans and at the
// line's end.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

size_t Indent(std::string_view line) {
  size_t i = 0;
  while (i < line.size() && line[i] == ' ') ++i;
  return i;
}

size_t LeadingBlanks(std::string_view line) {
  size_t i = 0;
  while (i < line.size() && IsBlank(line[i])) ++i;
  return i;
}

size_t TrimmedEnd(std::string_view line) {
  size_t end = line.size();
  while (end > 0 && IsBlank(line[end - 1])) --end;
  return end;
}

bool Blank(std::string_view line) { return LeadingBlanks(line) == line.size(); }

std::string_view Trim(std::string_view line) {
  const size_t begin = LeadingBlanks(line);
  // For a line of three blanks `begin` is 3 and TrimmedEnd is 0; the max keeps the length at 0
  // instead of wrapping round.
  return line.substr(begin, std::max(begin, TrimmedEnd(line)) - begin);
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Where the quote that closes a value opened at `from` is, or npos.
size_t ClosingQuote(std::string_view line, size_t from, char quote) {
  // A backslash as `quote` stands for the two-character closer `\"` of a string inside a JSON
  // string; the result is the backslash's position.
  if (quote == '\\') return line.find("\\\"", from);
  for (size_t k = from; k < line.size(); ++k) {
    // Skips the escaped character: in `a\"b"` read from 0 the quote at 2 is passed over and 4 is
    // returned. A backslash at the end takes `k` past the line, and the result is npos.
    if (quote == '"' && line[k] == '\\') {
      ++k;
    } else if (line[k] == quote) {
      if (quote == '\'' && k + 1 < line.size() && line[k + 1] == '\'') {
        ++k;  // '' is a quote inside a single-quoted YAML scalar
        continue;
      }
      return k;
    }
  }
  return std::string_view::npos;
}

// `|`, `|-`, `>+`, `|2`... with nothing after but blanks or a comment.
bool BlockIndicator(std::string_view value) {
  if (value.empty() || (value[0] != '|' && value[0] != '>')) return false;
  size_t i = 1;
  while (i < value.size() &&
         (value[i] == '-' || value[i] == '+' || std::isdigit(static_cast<unsigned char>(value[i])))) {
    ++i;
  }
  const std::string_view rest = Trim(value.substr(i));
  return rest.empty() || rest[0] == '#';
}

bool ExemptPlain(std::string_view text) {
  for (const char* word : {"true", "false", "null", "~"}) {
    if (EqualsIgnoringCase(text, word)) return true;
  }
  if (text.starts_with("<set to the key ")) return true;  // describe: a reference to a Secret's key
  // describe Secret/ConfigMap binary data: "12 bytes"
  size_t digits = 0;
  while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) ++digits;
  return digits > 0 && text.substr(digits) == " bytes";
}

// describe's ConfigMap key line: "api_token:" alone, at the start of the line.
std::optional<std::string_view> DescribeKey(std::string_view line) {
  // Only the end is trimmed: an indented `key:` fails the character test. The result points into
  // `line`, so callers that keep it make a copy.
  const std::string_view text = line.substr(0, TrimmedEnd(line));
  if (text.size() < 2 || text.back() != ':') return std::nullopt;
  const std::string_view key = text.substr(0, text.size() - 1);
  const bool keyChars = std::all_of(key.begin(), key.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.';
  });
  return keyChars ? std::optional(key) : std::nullopt;
}

bool DescribeSectionEnd(std::string_view line) { return line == "BinaryData" || line.starts_with("Events:"); }

constexpr std::string_view kPemBegin = "-----BEGIN ";
constexpr std::string_view kPemEnd = "-----END ";
constexpr std::string_view kDashes = "-----";

// The first whole PEM marker of the kind `prefix` starts at or after `from`.
std::optional<PemMarker> FindPemMarker(std::string_view text, std::string_view prefix, size_t from) {
  for (size_t at = text.find(prefix, from); at != std::string_view::npos; at = text.find(prefix, at + 1)) {
    if (const size_t end = PemMarkerEnd(text, at); end != std::string_view::npos) {
      return PemMarker{at, end, text.substr(at + prefix.size(), end - kDashes.size() - at - prefix.size())};
    }
  }
  return std::nullopt;
}

// A line of a PEM body: base64, an RFC 1421 header ("Proc-Type: 4,ENCRYPTED"),
// or what masking made of either.
bool PemBodyLine(std::string_view text) {
  if (text == kRedactedMark) return true;
  if (std::all_of(text.begin(), text.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '=';
      })) {
    return true;
  }
  const size_t colon = text.find(": ");
  return colon != std::string_view::npos && colon > 0 && std::all_of(text.begin(), text.begin() + colon, [](char c) {
           return std::isalpha(static_cast<unsigned char>(c)) || c == '-';
         });
}

// Whether a private key is open after this line, given whether one was before
// it: the line's last BEGIN of a private key or END marker decides.
bool PrivateKeyOpenAfter(std::string_view line, bool openBefore) {
  bool open = openBefore;
  for (size_t at = line.find(kDashes); at != std::string_view::npos; at = line.find(kDashes, at + 1)) {
    const size_t end = PemMarkerEnd(line, at);
    if (end == std::string_view::npos) continue;
    const std::string_view marker = line.substr(at, end - at);
    if (marker.starts_with(kPemEnd)) {
      open = false;
    } else if (marker.starts_with(kPemBegin) && marker.substr(0, marker.size() - kDashes.size()).ends_with("PRIVATE KEY")) {
      open = true;
    }
    at = end - 1;
  }
  return open;
}

bool IsAuthorizationHeader(std::string_view key) {
  return EqualsIgnoringCase(key, "authorization") || EqualsIgnoringCase(key, "proxy-authorization");
}

}  // namespace

size_t PemMarkerEnd(std::string_view text, size_t at) {
  std::string_view rest = text.substr(at);
  size_t i;
  if (rest.starts_with(kPemBegin)) {
    i = kPemBegin.size();
  } else if (rest.starts_with(kPemEnd)) {
    i = kPemEnd.size();
  } else {
    return std::string_view::npos;
  }
  const size_t label = i;
  while (i < rest.size() && (std::isupper(static_cast<unsigned char>(rest[i])) ||
                             std::isdigit(static_cast<unsigned char>(rest[i])) || rest[i] == ' ')) {
    ++i;
  }
  if (i == label || !rest.substr(i).starts_with(kDashes)) return std::string_view::npos;
  return at + i + kDashes.size();
}

// Splits a line at its first key. In `  - name: DB` the indent is 2, but `keyColumn` is 4, the
// column the item's other keys share; `keyEnd` is 8 and `valueStart` 10.
std::optional<KeyLine> ParseKeyLine(std::string_view line) {
  KeyLine parsed;
  parsed.indent = Indent(line);
  size_t i = parsed.indent;
  if (i < line.size() && line[i] == '-' && (i + 1 == line.size() || line[i + 1] == ' ')) {
    ++i;
    while (i < line.size() && line[i] == ' ') ++i;
  }
  if (i >= line.size()) return std::nullopt;
  parsed.keyColumn = i;
  size_t j;
  const char first = line[i];
  if (first == '"' || first == '\'') {
    const size_t close = ClosingQuote(line, i + 1, first);
    if (close == std::string_view::npos) return std::nullopt;
    parsed.key = line.substr(i + 1, close - i - 1);
    j = close + 1;
    parsed.keyEnd = j;
    while (j < line.size() && line[j] == ' ') ++j;
    if (j >= line.size() || line[j] != ':') return std::nullopt;
  } else {
    static constexpr std::string_view kNotKeyStart = "#{}[],&*!|>%@`?";
    if (kNotKeyStart.find(first) != std::string_view::npos) return std::nullopt;
    j = i;
    while (j < line.size() && line[j] != ':' && line[j] != ' ' && line[j] != '\t') ++j;
    if (j >= line.size() || line[j] != ':') return std::nullopt;
    parsed.key = line.substr(i, j - i);
    parsed.keyEnd = j;
  }
  ++j;  // the ':'
  if (j < line.size() && !IsBlank(line[j])) return std::nullopt;
  while (j < line.size() && IsBlank(line[j])) ++j;
  parsed.valueStart = j;
  return parsed;
}

ValueExtent ReadValue(std::string_view line, size_t pos, ValueStyle style) {
  const size_t end = TrimmedEnd(line);
  while (pos < end && IsBlank(line[pos])) ++pos;
  if (pos >= end) return {};
  const char c = line[pos];
  // A YAML or JSON sub-structure; its own keys are looked at line by line.
  // (A value masked before starts with the mark: it is a value all the same, so
  // that a second pass sees the same layout.)
  const bool structured = style == ValueStyle::RestOfLine || style == ValueStyle::Json;
  if ((c == '{' || c == '[') && structured && !line.substr(pos).starts_with(kRedactedMark)) return {};
  const bool escapedQuote = c == '\\' && pos + 1 < end && line[pos + 1] == '"';
  if (c == '"' || c == '\'' || escapedQuote) {
    const char quote = escapedQuote ? '\\' : c;
    const size_t begin = pos + (escapedQuote ? 2 : 1);
    const size_t close = ClosingQuote(line, begin, quote);
    if (close == std::string_view::npos) return {ValueForm::Unclosed, begin, end, quote};
    if (close == begin) return {};
    return {ValueForm::Quoted, begin, close, quote};
  }
  if (style == ValueStyle::RestOfLine && BlockIndicator(line.substr(pos, end - pos))) {
    return {ValueForm::Block, pos, end, 0};
  }
  size_t stop = end;
  if (style == ValueStyle::Json || style == ValueStyle::Word) {
    const std::string_view terminators = style == ValueStyle::Json ? std::string_view(" \t,}]\"") : " \t\"',;&";
    stop = std::min(end, line.find_first_of(terminators, pos));
    // An escaped quote ends it too: it closes the JSON string the value sits in.
    for (const std::string_view escaped : {"\\\"", "\\'"}) stop = std::min(stop, line.find(escaped, pos));
  }
  if (stop == pos || ExemptPlain(line.substr(pos, stop - pos))) return {};
  return {ValueForm::Plain, pos, stop, 0};
}

// ---- LayoutTracker ----

bool LayoutTracker::Active() const { return mask_ != Mask::None || section_ != Section::None || item_ || holding_; }

void LayoutTracker::StartMask(Mask mask, size_t column, unsigned rule, char quote) {
  mask_ = mask;
  keyInValue_ = false;
  maskColumn_ = column;
  maskRule_ = rule;
  quote_ = quote;
  value_ = ++values_;
}

Span LayoutTracker::MaskSpan(size_t begin, size_t end) {
  return Span{.begin = begin, .end = end, .rule = maskRule_, .value = value_};
}

LayoutResult LayoutTracker::Step(std::string_view line, bool wholeLine, std::vector<Span>& spans) {
  LayoutResult result;
  if (mask_ != Mask::None) {
    const bool valueGoesOn = mask_ == Mask::Block || mask_ == Mask::Plain || mask_ == Mask::Quoted;
    if (StepMask(line, wholeLine, result, spans)) {
      if (valueGoesOn) {
        keyInValue_ = PrivateKeyOpenAfter(line, keyInValue_);
        // The value closed on this line with a key still open: the key's body follows.
        if (mask_ == Mask::None && keyInValue_) StartMask(Mask::Pem, 0, kPemPrivateKey);
      }
      return result;
    }
    // A private key that began inside the value goes on after it: its body
    // lines, less indented than the value's, are still the key's.
    if (valueGoesOn && keyInValue_) {
      StartMask(Mask::Pem, 0, kPemPrivateKey);
      if (StepMask(line, wholeLine, result, spans)) return result;
    }
  }
  if (StepSection(line)) {
    result.consumed = true;
    return result;
  }
  StepKeyLine(line, result, spans);
  // A key's body that starts here outranks a value that goes on.
  StepPem(line, spans);
  return result;
}

bool LayoutTracker::StepMask(std::string_view line, bool wholeLine, LayoutResult& result, std::vector<Span>& spans) {
  const bool blank = Blank(line);
  const size_t indent = Indent(line);
  const size_t lead = LeadingBlanks(line);
  const size_t end = TrimmedEnd(line);
  auto maskRest = [&](size_t begin, bool empty) {
    Span span = MaskSpan(begin, end);
    span.empty = empty;
    span.toLineEnd = true;
    spans.push_back(span);
    result.consumed = true;
    return true;
  };
  switch (mask_) {
    case Mask::None:
      return false;
    case Mask::Block:
      if (blank) return result.consumed = true;
      // The key's own column decides, not its line's indent: after `- password: |` the column is
      // 2, so a line indented by 4 is masked and a sibling key at 2 ends the mask. The indentation
      // stays, so a second pass finds the same layout.
      if (indent > maskColumn_) return maskRest(indent, false);
      break;
    case Mask::Plain:
      if (blank) return result.consumed = true;
      if (indent > maskColumn_) return maskRest(indent, true);
      break;
    case Mask::Quoted: {
      if (blank) return result.consumed = true;
      // A line no deeper than the key ends the mask even without a closing quote, so one stray
      // quote does not mask the rest of the text.
      if (indent <= maskColumn_) break;
      const size_t close = ClosingQuote(line, lead, quote_);
      if (close == std::string_view::npos) return maskRest(lead, false);
      if (close > lead) spans.push_back(MaskSpan(lead, close));
      mask_ = Mask::None;
      return result.consumed = true;
    }
    case Mask::Pem: {
      const auto marker = FindPemMarker(line, kPemEnd, 0);
      if (marker) {
        const size_t endMarker = marker->begin;
        if (!Blank(line.substr(lead, endMarker - std::min(lead, endMarker)))) {
          spans.push_back(MaskSpan(lead, endMarker));
        }
        mask_ = Mask::None;
        return result.consumed = true;
      }
      if (blank) return result.consumed = true;
      // Without this test a BEGIN marker with no END would mask all that follows.
      if (PemBodyLine(line.substr(lead, end - lead))) return maskRest(lead, false);
      break;
    }
    // A line such as `token:` may be text of the value or the next key, and the line after it
    // decides. It is held: `----` releases it as it is, while another line releases it masked, as
    // part of the value, and is then judged itself and may be held in turn.
    case Mask::DescribeValue: {
      const std::string_view trimmed = Trim(line);
      if (holding_) {
        holding_ = false;
        if (trimmed == "----") {
          // The line kept back was the next key: it stays, and its value is masked if it is secret-named.
          result.release = Release::AsIs;
          if (SensitiveName(heldKey_)) {
            StartMask(Mask::DescribeValue, 0, kConfigMapValue);
          } else {
            mask_ = Mask::None;
          }
          return result.consumed = true;
        }
        result.release = Release::Masked;
        result.releaseSpan = MaskSpan(0, 0);
      }
      if (DescribeSectionEnd(trimmed)) {
        section_ = Section::None;
        break;
      }
      // A piece of a longer line is not held, since it may only look like a key.
      if (const auto key = DescribeKey(line); key && wholeLine) {
        holding_ = true;
        heldKey_ = std::string(*key);
        return result.hold = true;
      }
      if (blank) return result.consumed = true;
      return maskRest(0, false);
    }
  }
  mask_ = Mask::None;
  return false;
}

std::optional<Span> LayoutTracker::Finish() {
  if (!holding_) return std::nullopt;
  holding_ = false;
  return MaskSpan(0, 0);
}

// Returns true for lines that are structure alone (`Data`, `====`, `----` under a key), which need
// no further look. Blank lines change nothing.
bool LayoutTracker::StepSection(std::string_view line) {
  if (Blank(line)) return false;
  const std::string_view trimmed = Trim(line);
  const size_t indent = Indent(line);
  // With `- name: DB_PASSWORD` the column is 2: `value:` at indent 2 keeps the item, and the next
  // `- name:` at indent 0 drops it.
  if (item_ && indent < itemColumn_) item_ = false;
  switch (section_) {
    case Section::None:
      break;
    case Section::Env:
    case Section::Data:
      if (indent <= sectionIndent_) section_ = Section::None;
      break;
    case Section::DescribeHeading:
      section_ = trimmed == "====" ? Section::DescribeData : Section::None;
      pendingKey_.clear();
      if (section_ == Section::DescribeData) return true;
      break;
    case Section::DescribeData:
      if (DescribeSectionEnd(trimmed)) {
        section_ = Section::None;
        break;
      }
      if (trimmed == "----" && !pendingKey_.empty()) {
        if (SensitiveName(pendingKey_)) StartMask(Mask::DescribeValue, 0, kConfigMapValue);
        pendingKey_.clear();
        return true;
      }
      // A non-blank line that is not a key clears this, so `----` counts only with a key as the
      // last non-blank line above it.
      pendingKey_ = std::string(DescribeKey(line).value_or(std::string_view()));
      break;
  }
  if (section_ == Section::None && indent == 0 && trimmed == "Data") {
    section_ = Section::DescribeHeading;
    return true;
  }
  return false;
}

void LayoutTracker::StepKeyLine(std::string_view line, LayoutResult& result, std::vector<Span>& spans) {
  const auto key = ParseKeyLine(line);
  if (!key) return;
  const std::string_view value =
      line.substr(key->valueStart, std::max(key->valueStart, TrimmedEnd(line)) - key->valueStart);
  if (section_ == Section::None) {
    if (key->key == "data" && (value.empty() || value == "{")) {
      section_ = Section::Data;
      sectionIndent_ = key->keyColumn;
      return;
    }
    if (key->key == "Environment" && value.empty()) {
      section_ = Section::Env;
      sectionIndent_ = key->keyColumn;
      return;
    }
  }
  if (key->key == "name") {
    const ValueExtent name = ReadValue(line, key->valueStart, ValueStyle::Json);
    if (name.form != ValueForm::None && SensitiveName(line.substr(name.begin, name.end - name.begin))) {
      item_ = true;
      itemColumn_ = key->keyColumn;
    }
    return;
  }
  if (item_ && key->key == "value" && key->keyColumn == itemColumn_) {
    result.handledUntil = key->keyEnd;
    MaskValue(line, *key, kEnvValue, spans);
    return;
  }
  // Inside an env or data section a key is a variable's or a ConfigMap key's name.
  const bool named = section_ == Section::Env || section_ == Section::Data || section_ == Section::DescribeData;
  if (!(named ? SensitiveName(key->key) : SecretAssignmentName(key->key))) return;
  const unsigned rule = section_ == Section::Env                                         ? kEnvValue
                        : section_ == Section::Data || section_ == Section::DescribeData ? kConfigMapValue
                                                                                         : kSecretAssignment;
  if (rule == kSecretAssignment && IsAuthorizationHeader(key->key)) return;  // the header rule's
  result.handledUntil = key->keyEnd;
  MaskValue(line, *key, rule, spans);
}

void LayoutTracker::MaskValue(std::string_view line, const KeyLine& key, unsigned rule, std::vector<Span>& spans) {
  const ValueStyle style = line[key.keyColumn] == '"'  ? ValueStyle::Json
                           : section_ == Section::Env ? ValueStyle::Text
                                                      : ValueStyle::RestOfLine;
  const ValueExtent value = ReadValue(line, key.valueStart, style);
  switch (value.form) {
    case ValueForm::None:
      return;
    case ValueForm::Block:
      StartMask(Mask::Block, key.keyColumn, rule);
      return;
    case ValueForm::Quoted:
      spans.push_back({.begin = value.begin, .end = value.end, .rule = rule});
      return;
    case ValueForm::Unclosed: {
      StartMask(Mask::Quoted, key.keyColumn, rule, value.quote);
      Span span = MaskSpan(value.begin, value.end);
      span.toLineEnd = true;
      spans.push_back(span);
      return;
    }
    case ValueForm::Plain:
      if (style == ValueStyle::Json) {
        spans.push_back({.begin = value.begin, .end = value.end, .rule = rule});
        return;
      }
      // A folded plain scalar goes on in the more deeply indented lines after it.
      StartMask(Mask::Plain, key.keyColumn, rule);
      Span span = MaskSpan(value.begin, value.end);
      span.toLineEnd = true;
      spans.push_back(span);
      return;
  }
}

void LayoutTracker::StepPem(std::string_view line, std::vector<Span>& spans) {
  for (auto begin = FindPemMarker(line, kPemBegin, 0); begin; begin = FindPemMarker(line, kPemBegin, begin->end)) {
    // Certificates and public keys are passed over; the search goes on behind their BEGIN marker.
    if (!begin->label.ends_with("PRIVATE KEY")) continue;
    const auto end = FindPemMarker(line, kPemEnd, begin->end);
    if (!end) {
      // The body follows on the next lines, or (escaped) in the rest of this one.
      StartMask(Mask::Pem, 0, kPemPrivateKey);
      const size_t lineEnd = TrimmedEnd(line);
      if (lineEnd > begin->end) {
        Span span = MaskSpan(begin->end, lineEnd);
        span.toLineEnd = true;
        spans.push_back(span);
      }
      return;
    }
    if (end->begin > begin->end) spans.push_back({.begin = begin->end, .end = end->begin, .rule = kPemPrivateKey});
    // Moves the search past the END marker, so several keys in one line are each handled.
    begin->end = end->end;
  }
}

}  // namespace diagsnap::redact
