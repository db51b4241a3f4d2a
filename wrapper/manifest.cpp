#include "wrapper/manifest.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

#include <fmt/format.h>

#include "common/errors.h"
#include "wrapper/logger.h"
#include "common/io.h"
#include "common/utf8.h"

namespace diagsnap::wrapper {
namespace {

constexpr int kIndentWidth = 3;

// A rendered member: the key and the value's text, already laid out for its depth.
using Members = std::vector<std::pair<std::string, std::string>>;

std::string indent(int depth) { return std::string(static_cast<size_t>(depth * kIndentWidth), ' '); }

// Objects and arrays open on their key's line and close at the key's depth;
// an empty one stays on the key's line.
std::string objectText(const Members& members, int depth) {
  if (members.empty()) return "{}";
  std::string out = "{\n";
  for (size_t i = 0; i < members.size(); ++i) {
    // Only the key is quoted here. The value goes in as it is, so it must already be JSON rendered
    // for depth + 1, or its closing bracket lands in the wrong column.
    out += indent(depth + 1) + jsonQuote(members[i].first) + ": " + members[i].second;
    out += i + 1 < members.size() ? ",\n" : "\n";
  }
  return out + indent(depth) + "}";
}

std::string arrayText(const std::vector<std::string>& elements, int depth) {
  if (elements.empty()) return "[]";
  std::string out = "[\n";
  for (size_t i = 0; i < elements.size(); ++i) {
    // Elements are rendered JSON too; a raw string would have to go through jsonQuote first.
    out += indent(depth + 1) + elements[i];
    out += i + 1 < elements.size() ? ",\n" : "\n";
  }
  return out + indent(depth) + "]";
}

// An empty value leaves the key out altogether, so a reader of the manifest cannot tell unset from
// empty.
void addTextIfSet(Members& members, const char* key, const std::string& value) {
  if (!value.empty()) members.emplace_back(key, jsonQuote(value));
}

std::string timestampText(const Timestamp& ts, int depth) {
  return objectText({{"start", jsonQuote(formatRfc3339(ts.Start))}, {"stop", jsonQuote(formatRfc3339(ts.Stop))}},
                    depth);
}

std::string commandText(const Command& c, int depth) {
  return objectText({{"name", jsonQuote(c.Name)},
                     {"cwd", jsonQuote(c.CWD)},
                     {"ts", timestampText(c.TS, depth + 1)},
                     {"output", jsonQuote(c.Output)},
                     {"retcode", std::to_string(c.Retcode)}},
                    depth);
}

std::string subpackageText(const Subpackage& p, int depth) {
  Members m{{"path", jsonQuote(p.Path)},
            {"sub_package_type", jsonQuote(p.SubpkgType)},
            {"ts", timestampText(p.TS, depth + 1)}};
  addTextIfSet(m, "name", p.Name);
  addTextIfSet(m, "id", p.ID);
  addTextIfSet(m, "image", p.Image);
  addTextIfSet(m, "package_log", p.PackageLog);
  return objectText(m, depth);
}

std::string productInfoText(const ProductInfoSt& info, int depth) {
  Members m;
  addTextIfSet(m, "product", info.Product);
  addTextIfSet(m, "version", info.Version);
  addTextIfSet(m, "build", info.Build);
  return objectText(m, depth);
}

std::expected<void, std::string> writeWholeFile(const std::string& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0777);
  if (fd < 0) return std::unexpected("open " + path + ": " + SystemErrorText(errno));
  if (!WriteAll(fd, text)) {
    const int err = errno != 0 ? errno : EIO;
    ::close(fd);
    return std::unexpected("write " + path + ": " + SystemErrorText(err));
  }
  if (::close(fd) != 0) return std::unexpected("close " + path + ": " + SystemErrorText(errno));
  return {};
}

}  // namespace

ZonedTime clockReading() {
  // One reading serves both the instant and its offset, so they agree even when the local offset
  // changes at that moment.
  const TimePoint now = Now();
  return zonedAt(now, ToLocal(now).utc_offset_seconds);
}

ZonedTime zonedAt(TimePoint instant, int utc_offset_seconds) { return ZonedTime{instant, utc_offset_seconds}; }

std::string formatRfc3339(const ZonedTime& t) {
  if (t.isZero()) return "0001-01-01T00:00:00Z";
  return FormatRfc3339(*t.instant, t.utc_offset_seconds);
}

std::string jsonQuote(const std::string& text) {
  std::string out = "\"";
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    switch (b) {
      case '"': out += "\\\""; ++i; continue;
      case '\\': out += "\\\\"; ++i; continue;
      case '\n': out += "\\n"; ++i; continue;
      case '\r': out += "\\r"; ++i; continue;
      case '\t': out += "\\t"; ++i; continue;
      // Escaped so that a manifest shown inside a web page cannot open markup.
      case '<': case '>': case '&': out += fmt::format("\\u{:04x}", b); ++i; continue;
      default: break;
    }
    if (b < 0x20) {
      out += fmt::format("\\u{:04x}", b);
      ++i;
      continue;
    }
    const Utf8Char decoded = DecodeUtf8(std::string_view(text).substr(i));
    const size_t length = decoded.valid ? decoded.width : 0;
    if (length == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    // Line and paragraph separators end a line in JavaScript source.
    if (length == 3 && text.compare(i, 2, "\xE2\x80") == 0 &&
        (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
    } else {
      out.append(text, i, length);
    }
    i += length;
  }
  return out + "\"";
}

std::string manifestJson(const Manifest& m) {
  constexpr int depth = 0;
  Members members{{"version", jsonQuote(m.Version)},
                  {"ts", timestampText(m.TS, depth + 1)},
                  {"package_type", jsonQuote(m.PkgType)}};
  if (!m.Commands.empty()) {
    std::vector<std::string> commands;
    // The array is a member at depth + 1, so its elements sit one level deeper, at depth + 2.
    for (const auto& c : m.Commands) commands.push_back(commandText(c, depth + 2));
    members.emplace_back("commands", arrayText(commands, depth + 1));
  }
  addTextIfSet(members, "log", m.Logfile);
  addTextIfSet(members, "root_dir", m.RootDir);
  addTextIfSet(members, "filesystem_dir", m.FileSystemDir);
  if (!m.Packages.empty()) {
    std::vector<std::string> packages;
    for (const auto& p : m.Packages) packages.push_back(subpackageText(p, depth + 2));
    members.emplace_back("packages", arrayText(packages, depth + 1));
  }
  // Written even when no product field is set, as "{}", unlike the optional members above.
  members.emplace_back("product_info", productInfoText(m.ProductInfo, depth + 1));
  return objectText(members, depth);
}

std::string manifestPath(const std::string& renderPath) { return renderPath + "/" + "/manifest.json"; }

Outcome<> Manifest::addManifest(const std::string& renderPath) {
  // Set before rendering, because manifestJson reads TS. The start time is left as the caller set
  // it, and a failed write still leaves the new stop time in the object.
  TS.Stop = clockReading();
  auto written = writeWholeFile(manifestPath(renderPath), manifestJson(*this));
  if (!written) {
    return failWith(fmt::format("Not able to create Manifest file: {}, err: {}", manifestPath(renderPath),
                                written.error()),
                    2);
  }
  return {};
}

}  // namespace diagsnap::wrapper
