#pragma once
// Manifest records and their JSON text. Every manifest.json that the wrapper
// writes (the package root's and each resource sub-package's) goes through
// Manifest::addManifest.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "wrapper/failure.h"

namespace diagsnap::wrapper {

// An instant with nanosecond precision and the UTC offset of the zone it was
// read in. The default value is the zero time point (0001-01-01T00:00:00Z),
// which stands for a time that was never set.
struct ZonedTime {
  std::optional<TimePoint> instant;  // empty: the zero time point
  int utc_offset_seconds = 0;

  bool isZero() const { return !instant.has_value(); }
};

// The clock now, in the host's local zone.
ZonedTime clockReading();
// A given instant shown in the zone with the given offset from UTC.
ZonedTime zonedAt(TimePoint instant, int utc_offset_seconds);

// RFC 3339 with the nanoseconds' trailing zeros removed (no fraction when
// zero), "Z" at a zero offset, else "+hh:mm" / "-hh:mm".
std::string formatRfc3339(const ZonedTime& t);

struct Timestamp {
  ZonedTime Start;  // "start"
  ZonedTime Stop;   // "stop"
};

struct Command {
  std::string Name;     // "name": the command line
  std::string CWD;      // "cwd"
  Timestamp TS;         // "ts"
  std::string Output;   // "output": relative to the sub-package's root
  int64_t Retcode = 0;  // "retcode"
};

struct Subpackage {
  std::string Path;        // "path": relative to the package root
  std::string SubpkgType;  // "sub_package_type"
  Timestamp TS;            // "ts"
  std::string Name;        // "name", left out when empty
  std::string ID;          // "id", left out when empty
  std::string Image;       // "image", left out when empty
  std::string PackageLog;  // "package_log", left out when empty
};

struct ProductInfoSt {
  std::string Product;  // "product", left out when empty
  std::string Version;  // "version", left out when empty
  std::string Build;    // "build", left out when empty
};

struct Manifest {
  std::string Version;               // "version"
  Timestamp TS;                      // "ts"
  std::string PkgType;               // "package_type"
  std::vector<Command> Commands;     // "commands", left out when empty
  std::string Logfile;               // "log", left out when empty
  std::string RootDir;               // "root_dir", left out when empty
  std::string FileSystemDir;         // "filesystem_dir", left out when empty
  std::vector<Subpackage> Packages;  // "packages", left out when empty
  ProductInfoSt ProductInfo;         // "product_info", always (may be {})

  // Sets TS.Stop to now and writes renderPath + "/" + "/manifest.json".
  // A failure ends the run with exit status 2.
  Outcome<> addManifest(const std::string& renderPath);
};

// renderPath + "/" + "/manifest.json": the doubled slash is part of the path text.
std::string manifestPath(const std::string& renderPath);

// A JSON string literal, quotes included, with the escapes manifests use.
std::string jsonQuote(const std::string& text);

// The manifest's exact JSON text: three-space indentation, no trailing newline.
std::string manifestJson(const Manifest& manifest);

}  // namespace diagsnap::wrapper
