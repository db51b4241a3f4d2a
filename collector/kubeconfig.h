#pragma once
// Pinning a run to one cluster. Every client process reads the kubeconfig
// afresh, so a context switched by another process half way through a run would
// send the rest of it to another cluster. The run therefore takes a snapshot of
// the chosen context once, with the client itself, keeps it in a private file
// outside the work directory, and gives every later client command that file.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "collector/shell_line.h"
#include "common/io.h"

namespace diagsnap {

// "<client> config view --minify --flatten --raw", with "--context <name>" when
// a context was chosen: the chosen context alone, with its credentials inlined.
ShellLine SnapshotLine(std::string_view client, std::string_view context);

// "KUBECONFIG=<path>": how a kubeconfig is handed to a client process.
std::string KubeconfigVariable(std::string_view path);

// Why a kubeconfig named by option cannot be used, if it cannot: it must be a
// file this process can read, and one path (the variable reads ':' as a list).
std::expected<void, std::string> CheckKubeconfigOption(const std::string& path);

// What a snapshot says about the cluster it pins.
struct SnapshotFacts {
  std::string context;
  std::string server;
};

// The current context of a minified kubeconfig and its cluster's server. The
// error says what is missing.
std::expected<SnapshotFacts, std::string> ReadSnapshotFacts(std::string_view kubeconfigText);

// "v1.32.4" from the "Client Version: v1.32.4" line of the client's version
// output; empty when there is no such line.
std::string ClientVersionOf(std::string_view versionOutput);

// The snapshot on disk: a file of mode 0600 in $TMPDIR (or /tmp), removed when
// the object ends or Remove() is called, whichever comes first. It is locked
// while it exists; creating one removes the snapshots of runs that were killed
// before they could remove their own.
class SnapshotFile {
 public:
  static std::expected<SnapshotFile, std::string> Create(std::string_view content);

  SnapshotFile() = default;
  SnapshotFile(SnapshotFile&& other) noexcept;
  SnapshotFile& operator=(SnapshotFile&& other) noexcept;
  SnapshotFile(const SnapshotFile&) = delete;
  SnapshotFile& operator=(const SnapshotFile&) = delete;
  ~SnapshotFile();

  const std::string& path() const { return file_.path(); }
  bool empty() const { return file_.path().empty(); }
  void Remove();

 private:
  explicit SnapshotFile(LockedFile file) : file_(std::move(file)) {}
  LockedFile file_;
};

}  // namespace diagsnap
