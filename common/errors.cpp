/*
 * Wraps the strerror_r that returns a pointer, possibly not into buffer, and lowers the first
 * letter.
 */
#include "common/errors.h"

#include <string.h>

#include <cctype>

namespace diagsnap {
std::string SystemErrorText(int err) {
  char buffer[256];
  std::string text = strerror_r(err, buffer, sizeof buffer);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}
}  // namespace diagsnap
