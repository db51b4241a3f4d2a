// The redactor, over any text. The first byte chooses how the text arrives
// (block size) and how long a line may be before it is cut into windows; the
// rest is the text. Properties:
// - the text changes exactly when something is counted as masked (a text with
//   no match passes byte for byte);
// - redacting the output again changes nothing and masks nothing;
// - the block size changes nothing;
// - secrets planted on lines of their own after the text are masked, whatever
//   the text left behind, with the default and with tiny windows.

#include <string>

#include "fuzz/harness.h"
#include "fuzz/targets.h"

namespace {

using namespace diagsnap::fuzz;

constexpr std::string_view kPlantedMark = "PLANTED";
constexpr std::string_view kPlanted =
    "\npassword=PLANTED1fuzz\n"
    "- name: DB_PASSWORD\n"
    "  value: PLANTED2fuzz\n"
    "id AKIAPLANTEDSECRET123 ok\n"
    "url https://app:PLANTED3fuzz@db.local/x\n";

void CheckPlanted(std::string_view text, size_t window) {
  if (text.find(kPlantedMark) != std::string_view::npos) return;
  const std::string input = std::string(text) + std::string(kPlanted);
  const Redaction redacted = RedactBuiltIn(input, 0, window, window / 4);
  Check(redacted.text.find(kPlantedMark) == std::string::npos, "planted secrets are masked", redacted.text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  const std::string_view text = AsText(data + 1, size - 1);
  const size_t readSize = 1 + (mode & 0x1F);
  const size_t tinyWindow = 64 << ((mode >> 5) & 0x3);

  const Redaction once = RedactBuiltIn(text);
  Check((once.masks == 0) == (once.text == text), "the text changes exactly when a mask is counted", once.text);

  const Redaction twice = RedactBuiltIn(once.text);
  Check(twice.text == once.text, "redacting the output again changes nothing", twice.text);
  Check(twice.masks == 0, "redacting the output again masks nothing", once.text);

  const Redaction cut = RedactBuiltIn(text, readSize);
  Check(cut.text == once.text && cut.masks == once.masks, "the block size changes nothing", cut.text);

  CheckPlanted(text, 0);
  CheckPlanted(text, tinyWindow);
  return 0;
}
