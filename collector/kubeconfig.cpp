#include "collector/kubeconfig.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include "common/text.h"
#include "common/errors.h"
#include "common/io.h"

namespace diagsnap {
namespace {

constexpr std::string_view kClientVersionLabel = "Client Version:";
constexpr std::string_view kSnapshotPrefix = "diagsnap-kubeconfig-";

// Where the snapshot goes: $TMPDIR when it is an absolute path the variable can
// carry, else /tmp. Never the work directory: the snapshot holds credentials and
// must not travel in the collected archive.
std::string SnapshotDirectory() {
  const char* tmpdir = ::getenv("TMPDIR");
  // KUBECONFIG is split at ':', so a directory such as /a:b would turn the snapshot's path into
  // two.
  if (tmpdir != nullptr && tmpdir[0] == '/' && std::string_view(tmpdir).find(':') == std::string_view::npos) {
    return tmpdir;
  }
  return "/tmp";
}

// The node's text, or empty when it is absent or not a scalar.
std::string ScalarText(const YAML::Node& node) {
  // Presence is tested first: looking up a missing key in a const node gives an invalid node, and
  // asking that for its type throws.
  return node && node.IsScalar() ? node.Scalar() : std::string();
}

// The entry of a named list ("contexts", "clusters") whose "name" is name.
YAML::Node NamedEntry(const YAML::Node& list, const std::string& name) {
  if (list && list.IsSequence()) {
    for (const YAML::Node& entry : list) {
      if (entry.IsMap() && ScalarText(entry["name"]) == name) return entry;
    }
  }
  // An undefined node converts to false, which is how FactsOf tells that no entry matched.
  return YAML::Node(YAML::NodeType::Undefined);
}

std::expected<SnapshotFacts, std::string> FactsOf(const YAML::Node& root) {
  // Empty text loads as a null node, so it stops here.
  if (!root.IsMap()) return std::unexpected("the configuration is empty");
  SnapshotFacts facts;
  facts.context = ScalarText(root["current-context"]);
  if (facts.context.empty()) return std::unexpected("the configuration names no current context");
  const YAML::Node context = NamedEntry(root["contexts"], facts.context);
  if (!context) return std::unexpected(fmt::format("the configuration has no context {}", facts.context));
  const std::string clusterName = context["context"] ? ScalarText(context["context"]["cluster"]) : std::string();
  const YAML::Node cluster = NamedEntry(root["clusters"], clusterName);
  if (!cluster || !cluster["cluster"]) {
    return std::unexpected(fmt::format("the context {} names no known cluster", facts.context));
  }
  facts.server = ScalarText(cluster["cluster"]["server"]);
  if (facts.server.empty()) return std::unexpected(fmt::format("the cluster of context {} has no server", facts.context));
  return facts;
}

}  // namespace

ShellLine SnapshotLine(std::string_view client, std::string_view context) {
  ShellLine line;
  // Without --raw the client prints placeholders for the credentials, and without --flatten
  // certificate files stay mere paths.
  line.Word(client).Word("config view --minify --flatten --raw");
  if (!context.empty()) line.Word("--context").Value(context);
  return line;
}

std::string KubeconfigVariable(std::string_view path) { return fmt::format("KUBECONFIG={}", path); }

std::expected<void, std::string> CheckKubeconfigOption(const std::string& path) {
  if (path.find(':') != std::string::npos) return std::unexpected("a path with ':' would be read as a list of files");
  // Opening proves that this process may read the file, and O_NONBLOCK keeps a FIFO without a
  // writer from blocking the open. The type is then checked on the descriptor, so it is that of
  // the file opened.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(SystemErrorText(errno));
  struct stat st {};
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  ::close(fd);
  if (!regular) return std::unexpected("not a regular file");
  return {};
}

std::expected<SnapshotFacts, std::string> ReadSnapshotFacts(std::string_view kubeconfigText) {
  try {
    // Both bad syntax and a lookup inside a scalar, where FactsOf expects a map, throw and end in
    // the handler below.
    return FactsOf(YAML::Load(std::string(kubeconfigText)));
  } catch (const YAML::Exception& e) {
    return std::unexpected(fmt::format("the configuration cannot be read: {}", e.msg));
  }
}

std::string ClientVersionOf(std::string_view versionOutput) {
  for (const std::string& line : SplitKeepEmpty(versionOutput, '\n')) {
    std::string_view text = TrimSpace(line);
    if (!text.starts_with(kClientVersionLabel)) continue;
    text = TrimSpace(text.substr(kClientVersionLabel.size()));
    // Without a blank, find_first_of gives npos and the whole rest is taken.
    return std::string(text.substr(0, text.find_first_of(" \t")));
  }
  return {};
}

std::expected<SnapshotFile, std::string> SnapshotFile::Create(std::string_view content) {
  // Locked while the run lives, so that the next run removes the snapshot of one
  // that was killed before it could (the name's pattern is the sweep's).
  auto reserved = ReserveLockedFile(SnapshotDirectory() + "/" + std::string(kSnapshotPrefix), 0600);
  if (!reserved) return std::unexpected(fmt::format("{}: {}", reserved.error().path, reserved.error().reason));
  SnapshotFile file(std::move(*reserved));
  if (!WriteAll(file.file_.fd(), content)) {
    return std::unexpected(fmt::format("{}: {}", file.path(), SystemErrorText(errno)));
  }
  return file;
}

SnapshotFile::SnapshotFile(SnapshotFile&& other) noexcept : file_(std::move(other.file_)) {}

SnapshotFile& SnapshotFile::operator=(SnapshotFile&& other) noexcept {
  if (this != &other) {
    Remove();
    file_ = std::move(other.file_);
  }
  return *this;
}

SnapshotFile::~SnapshotFile() { Remove(); }

void SnapshotFile::Remove() {
  if (file_.path().empty()) return;
  // Removed before its lock goes, so no sweep can meet it unlocked.
  ::unlink(file_.path().c_str());
  file_ = LockedFile();
}

}  // namespace diagsnap
