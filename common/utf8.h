#pragma once
// Reading UTF-8 where both programs meet text they did not write: a cluster's
// names, a client's complaints.

#include <cstddef>
#include <string_view>

namespace diagsnap {

// One character decoded from the front of s. A byte that does not start a
// well-formed sequence (overlong forms and surrogates included) gives width 1
// and valid false.
struct Utf8Char {
  char32_t rune = 0;
  size_t width = 1;
  bool valid = false;
};
Utf8Char DecodeUtf8(std::string_view s);

// Whether byte is a continuation byte (10xxxxxx): a cut just before it would
// split a character.
bool IsContinuationByte(char byte);

// At most the last `limit` bytes of text, never starting inside a UTF-8 sequence.
std::string_view Utf8SafeTail(std::string_view text, size_t limit);

}  // namespace diagsnap
