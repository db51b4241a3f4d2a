#pragma once
// The layouts in which a secret is known by its context rather than its shape:
// secret-named environment variables and ConfigMap keys in YAML, JSON and
// `kubectl describe` output, YAML values that go on over several lines, and the
// body lines of a PEM private key. A little state goes from line to line (the
// LayoutTracker); it holds at most one short line, so memory stays flat.
//
// What it handles, line by line:
//  - `key: value` lines (YAML, pretty JSON, describe) whose key is secret-named
//    (SensitiveName): the value is masked; inside quotes for a quoted value, to
//    the line's end for a plain one. A plain value that goes on in more deeply
//    indented lines (a folded scalar) has those lines emptied but for their
//    indentation, so the YAML still parses; a block scalar (`key: |`) has each of its lines masked at its
//    indentation; a quoted value that goes on has its lines masked up to the
//    closing quote.
//  - env items: `- name: DB_PASSWORD` (YAML) or `"name": "DB_PASSWORD",` (JSON)
//    with a secret-named value starts an item; a `value:` key at the same column
//    before the item ends (a line indented less) has its value masked.
//  - sections: `data:` / `"data": {` (ConfigMap data), describe's `Environment:`,
//    and describe's ConfigMap layout (`Data`, `====`, then `key:`, `----` and the
//    value lines up to the next `key:` followed by `----`, `BinaryData`,
//    `Events:` or `Name:`). A secret-named key's value there counts under the
//    env or ConfigMap rule; elsewhere under secret_assignment.
//  - describe's `<set to the key 'k' in secret 's'>` and values that are
//    true/false/null/~ or a sub-structure (`{`, `[`) hold no secret and stay.
//  - PEM private keys: a BEGIN ... PRIVATE KEY line masks what follows it up to
//    the END marker (same line, e.g. JSON with "\n" escapes) or, on the following
//    lines, every base64 or header line up to the END line; a line of another
//    kind ends the block. The BEGIN and END markers stay.
// Not handled: an env item whose `value` comes before its `name`, and a PEM or
// layout that starts past the first window of a line longer than the window.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace diagsnap::redact {

// A part of a line to mask; offsets are within the line's text (no newline).
struct Span {
  size_t begin = 0;
  size_t end = 0;
  unsigned rule = 0;
  uint64_t value = 0;      // not 0: the spans of one value over several lines, counted once
  bool empty = false;      // becomes nothing instead of the mark (folded plain scalar lines)
  bool toLineEnd = false;  // goes on to the line's end, beyond a window cut
  size_t anchor = 0;       // where the match that found it starts (windows keep matches by it)
};

// A whole PEM marker, "-----BEGIN RSA PRIVATE KEY-----" or "-----END ...-----":
// the label is capitals, digits and spaces.
struct PemMarker {
  size_t begin = 0;
  size_t end = 0;
  std::string_view label;  // "RSA PRIVATE KEY"
};
// Where the marker that starts at `at` ends, or npos when none starts there.
size_t PemMarkerEnd(std::string_view text, size_t at);

// `key: value`, possibly after indentation and "- ", with the key plain or quoted.
struct KeyLine {
  size_t indent = 0;
  size_t keyColumn = 0;   // where the key (or its opening quote) starts
  size_t keyEnd = 0;      // just after the key (and its closing quote)
  std::string_view key;   // without quotes
  size_t valueStart = 0;  // first character after ':' and blanks; the line's length when none
};
std::optional<KeyLine> ParseKeyLine(std::string_view line);

enum class ValueForm { None, Plain, Quoted, Unclosed, Block };
// How far a plain (unquoted) value runs: to the line's end (a YAML or describe
// `key: value` line, a `key=value` line), to the first blank or JSON delimiter
// (a pretty JSON line), or to the first blank, quote, ',', ';' or '&' (a value
// in the middle of a log line). Text: describe's `Environment:` lines, whose
// values are the variable's text as it is, to the line's end, even when it
// starts like a YAML structure or block.
enum class ValueStyle { RestOfLine, Json, Word, Text };
struct ValueExtent {
  ValueForm form = ValueForm::None;
  size_t begin = 0;  // what to mask: inside the quotes, or the plain text
  size_t end = 0;
  char quote = 0;  // '"', '\'' or '\\' (an escaped quote, \"...\", in JSON inside a JSON string)
};

// The value that starts at `pos` (blanks skipped), trailing blanks left out.
// None for an empty value, a YAML or JSON sub-structure (`{`, `[`; not for a
// Word or Text), true/false/null/~, describe's "<set to the key ...>" and "N bytes".
ValueExtent ReadValue(std::string_view line, size_t pos, ValueStyle style);

// What becomes of a line kept back earlier; it is written before the current one.
enum class Release { None, AsIs, Masked };

// What the tracker did with a line.
struct LayoutResult {
  bool consumed = false;  // the line belongs to a masked value; no other rule runs on it
  bool hold = false;      // the line is kept back until the next one tells what it is
  Release release = Release::None;
  Span releaseSpan;         // for Release::Masked: its rule and value
  size_t handledUntil = 0;  // a key handled here; assignment matches must start after it
};

class LayoutTracker {
 public:
  // One line's text, without its newline. `wholeLine`: false for the first
  // window of a line too long to hold, which is never kept back.
  LayoutResult Step(std::string_view line, bool wholeLine, std::vector<Span>& spans);
  // At the end of the text: a line still kept back is masked (it was inside a
  // secret value); its span, if there is one.
  std::optional<Span> Finish();
  // Whether the next line must be seen even when no prefilter hit is on it.
  bool Active() const;

 private:
  enum class Mask { None, Block, Plain, Quoted, Pem, DescribeValue };
  enum class Section { None, Env, Data, DescribeHeading, DescribeData };

  bool StepMask(std::string_view line, bool wholeLine, LayoutResult& result, std::vector<Span>& spans);
  bool StepSection(std::string_view line);
  void StepKeyLine(std::string_view line, LayoutResult& result, std::vector<Span>& spans);
  void StepPem(std::string_view line, std::vector<Span>& spans);
  void MaskValue(std::string_view line, const KeyLine& key, unsigned rule, std::vector<Span>& spans);
  void StartMask(Mask mask, size_t column, unsigned rule, char quote = 0);
  Span MaskSpan(size_t begin, size_t end);

  Mask mask_ = Mask::None;
  size_t maskColumn_ = 0;
  unsigned maskRule_ = 0;
  uint64_t value_ = 0;  // the masked value's number
  uint64_t values_ = 0;
  char quote_ = 0;
  std::string heldKey_;  // describe: a `key:` line inside a masked value, kept back until the next line
  bool holding_ = false;
  bool keyInValue_ = false;  // a private key began inside the masked value and has not ended

  Section section_ = Section::None;
  size_t sectionIndent_ = 0;
  std::string pendingKey_;  // describe Data: the last `key:` line, waiting for `----`

  bool item_ = false;
  size_t itemColumn_ = 0;
};

}  // namespace diagsnap::redact
