/*
 * Builds a container's full name and, when that is too long, a file name ending in part of its
 * digest, since long names can share their first bytes.
 */
#include "wrapper/subpackage_name.h"

#include "common/try.h"
#include "common/utf8.h"
#include "wrapper/resources.h"

namespace diagsnap::wrapper {
namespace {

constexpr size_t kHashDigits = 16;

}  // namespace

Outcome<SubpackageName> containerSubpackageName(std::string_view ns, std::string_view pod, std::string_view container) {
  SubpackageName name;
  name.full = std::string(ns) + "__" + std::string(pod) + "__" + std::string(container);
  if (name.full.size() <= kLongestSubpackageName) {
    name.file = name.full;
    return name;
  }
  const auto digest = TRY(md5Hex(name.full));
  // The suffix .previous.log takes 13 of 255 bytes, leaving 242: 225 of the name, the dash and 16
  // digits.
  size_t keep = kLongestSubpackageName - 1 - kHashDigits;
  while (keep > 0 && IsContinuationByte(name.full[keep])) --keep;
  name.file = name.full.substr(0, keep) + "-" + digest.substr(0, kHashDigits);
  return name;
}

}  // namespace diagsnap::wrapper
