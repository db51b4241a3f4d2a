#pragma once
// Bounding a collected log to a size by keeping its newest whole lines. The
// client's own byte limit keeps the oldest bytes, which is the end nobody reads
// when a container is failing, so the collector cuts the front off once the log
// has landed.

#include <cstdint>
#include <expected>
#include <string>

namespace diagsnap {

struct LogCut {
  uint64_t droppedBytes = 0;  // 0: the file was left as it was
  uint64_t keptBytes = 0;
  // No line began within the last cap bytes: what is kept starts inside the last
  // line (at a UTF-8 character boundary), so its beginning is lost.
  bool insideLine = false;
};

// Leaves the file at path at most capBytes long, keeping its newest whole lines: the
// kept part starts at the first line start at or after size - capBytes. A final
// line without a newline counts as a line. When no line starts there (one line
// longer than the cap), the last capBytes are kept from the first byte that is not
// a UTF-8 continuation byte (at most 3 are passed over) and insideLine is set.
// A capBytes of 0 keeps nothing.
//
// A file at or under the cap is not touched. Otherwise the kept part is copied to a
// new file beside it with the same mode, which is renamed over the original: the
// disk holds at most the log plus the kept part, memory stays at one block however
// long the log. The path must name a regular file, not a symbolic link.
//
// The error names the path and the system's reason; the original is then as it was
// and no new file remains.
std::expected<LogCut, std::string> KeepNewestLines(const std::string& path, uint64_t capBytes);

}  // namespace diagsnap
