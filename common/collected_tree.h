#pragma once
// The collected tree: the one format that crosses from the collector to the
// wrapper. The collector writes these names below its work directory and the
// wrapper reads the unpacked archive by these names alone, so both spell them
// from here. Each comment states the rule the reader applies; a rename that
// breaks a rule makes the wrapper package the wrong file without any error.
//
//   diagsnap.log  cluster-info  binq_<service>.out  redaction-report.json
//   objs/<kind>.yaml  objs/<kind>.describe
//   <ns>/objs/<kind>.yaml  <ns>/objs/<kind>.describe
//   <ns>/<pod>/<pod>.yaml  <ns>/<pod>/<pod>.describe
//   <ns>/<pod>/<c>/<c>.log  <c>.previous.log  corefiles.txt  diagsnap.tar.gz

#include <string>
#include <string_view>

namespace diagsnap::tree {

// The run log at the top. Reader: it goes into the package when present; a tree
// without it (an archive cut short) is packaged without it, and says so.
inline constexpr const char* kRunLog = "diagsnap.log";

// The client's cluster dump at the top, for human readers.
inline constexpr const char* kClusterDump = "cluster-info";

// Object dumps, at the top (cluster-scoped kinds) and in every namespace.
// Reader: every other directory at the top is a namespace, and every other
// directory in a namespace is a pod; so a namespace or pod named "objs" is
// not seen as one.
inline constexpr const char* kObjectsDir = "objs";

// <kind>.yaml and <kind>.describe in an objects directory; <pod>.yaml and
// <pod>.describe in a pod directory. Reader: the extension is the text from the
// last "."; in a pod directory the first file of each extension in byte order
// is the pod's (the collector writes exactly one of each there).
inline constexpr const char* kYamlExtension = ".yaml";
inline constexpr const char* kDescribeExtension = ".describe";

// <c>.log in the container directory <c>/: the container's log. Reader: the
// container log is the FIRST file in byte order whose extension is ".log",
// other than <c>.previous.log. A container whose log command never ran (a run
// stopped early) has no such file, and the reader then has no log for it.
inline constexpr const char* kLogExtension = ".log";

// <c>.previous.log: the log of the container's previous instance, only for a
// container that restarted. Its extension is ".log" as well: the reader passes
// it over by name, so it is never taken for the current log, also when that one
// is missing.
inline constexpr const char* kPreviousLogSuffix = ".previous.log";

// The snapshot archive copied out of the container. Reader: the first file in
// byte order whose extension is ".gz"; optional.
inline constexpr const char* kSnapshotArchive = "diagsnap.tar.gz";
inline constexpr const char* kSnapshotExtension = ".gz";

// With --redact: what was masked, per file and rule (never a value), at the top
// of the collected tree and in the Triage package. For human readers.
inline constexpr const char* kRedactionReport = "redaction-report.json";

// The core-file listing of a container, for human readers.
inline constexpr const char* kCoreFiles = "corefiles.txt";

// binq_<service>.out at the top: a session store's dump, for human readers.
inline constexpr const char* kSessionDumpPrefix = "binq_";
inline constexpr const char* kSessionDumpExtension = ".out";

inline std::string ContainerLogName(std::string_view container) {
  return std::string(container) + kLogExtension;
}

inline std::string PreviousLogName(std::string_view container) {
  return std::string(container) + kPreviousLogSuffix;
}

inline std::string SessionDumpName(std::string_view service) {
  return kSessionDumpPrefix + std::string(service) + kSessionDumpExtension;
}

// Whether a path relative to the tree's root, <ns>/<pod>/<c>/<file>, is a file
// the reader may take for a container's snapshot archive: a ".gz" file in a
// container directory (neither the namespace nor the pod being "objs"). Redaction
// leaves these alone: the in-container tool made them and answers for them.
inline bool IsSnapshotArchive(std::string_view relative) {
  std::string_view parts[4];
  for (auto& part : parts) {
    const size_t slash = relative.find('/');
    if (&part == &parts[3]) {
      if (slash != std::string_view::npos) return false;
      part = relative;
    } else {
      if (slash == std::string_view::npos) return false;
      part = relative.substr(0, slash);
      relative.remove_prefix(slash + 1);
    }
  }
  const std::string_view file = parts[3];
  const size_t dot = file.rfind('.');
  return parts[0] != kObjectsDir && parts[1] != kObjectsDir && dot != std::string_view::npos &&
         file.substr(dot) == kSnapshotExtension;
}

}  // namespace diagsnap::tree
