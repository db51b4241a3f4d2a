#include "common/utf8.h"

namespace diagsnap {

Utf8Char DecodeUtf8(std::string_view s) {
  if (s.empty()) return {};
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = byte(0);
  if (b0 < 0x80) return {b0, 1, true};
  size_t need = 0;
  char32_t rune = 0;
  char32_t lowest = 0;
  // C0 and C1 could only begin overlong forms, and bytes above F4 only values past U+10FFFF.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1, rune = b0 & 0x1F, lowest = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2, rune = b0 & 0x0F, lowest = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3, rune = b0 & 0x07, lowest = 0x10000;
  } else {
    return {};
  }
  if (s.size() < need + 1) return {};
  for (size_t i = 1; i <= need; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return {};
    rune = (rune << 6) | (byte(i) & 0x3F);
  }
  // E2 82 AC builds 0x2, 0x82, then 0x20AC and passes; E0 80 80 gives 0, below 0x800, and is
  // refused as overlong.
  if (rune < lowest || rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF)) return {};
  return {rune, need + 1, true};
}

bool IsContinuationByte(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

std::string_view Utf8SafeTail(std::string_view text, size_t limit) {
  if (text.size() <= limit) return text;
  std::string_view tail = text.substr(text.size() - limit);
  // A cut inside a sequence leaves continuation bytes at the front; a sequence
  // is at most four bytes long.
  for (int i = 0; i < 3 && !tail.empty() && IsContinuationByte(tail.front()); ++i) {
    tail.remove_prefix(1);
  }
  return tail;
}

}  // namespace diagsnap
