#pragma once
// Every path of the collected tree below the work directory, built in one place
// from the names in common/collected_tree.h. The collector's steps ask here for
// where a file goes and never compose a path themselves.

#include <string>
#include <string_view>

namespace diagsnap {

// One container of one pod: the unit most collection steps work on.
struct ContainerRef {
  std::string ns;
  std::string pod;
  std::string container;

  // "<ns>/<pod>/<container>": how messages and the status record name it.
  std::string Name() const;
  // " (<ns>/<pod>/<container>)": the container named after an ERROR line's own
  // words, so that two lines alike can be told apart.
  std::string Tag() const;
};

// Which instance of a container a log comes from: the running one, or the one
// before its last restart.
enum class LogInstance { Current, Previous };

class WorkTree {
 public:
  // root: <destination directory>/<work directory name>
  explicit WorkTree(std::string root) : root_(std::move(root)) {}

  const std::string& Root() const { return root_; }
  // A path below the root as seen from the root ("ns1/web-0/web-0.yaml"); empty
  // for a path outside it.
  std::string Relative(std::string_view path) const;
  std::string RunLog() const;
  std::string StatusFile() const;
  std::string ClusterDump() const;
  std::string SessionDump(std::string_view service) const;

  // Object dumps: the top's objects directory for an empty namespace, else the namespace's.
  std::string ObjectsDir(std::string_view ns) const;
  // <objects dir>/<kind>, to which the dumps add their extensions.
  std::string ObjectsFileBase(std::string_view ns, std::string_view kind) const;

  std::string NamespaceDir(std::string_view ns) const;
  std::string PodDir(std::string_view ns, std::string_view pod) const;
  // <pod dir>/<pod>, to which the pod's dumps add their extensions.
  std::string PodFileBase(std::string_view ns, std::string_view pod) const;
  std::string PodYaml(std::string_view ns, std::string_view pod) const { return YamlOf(PodFileBase(ns, pod)); }

  // The two dumps of a file base (ObjectsFileBase, PodFileBase): its YAML and its description.
  static std::string YamlOf(std::string_view fileBase);
  static std::string DescriptionOf(std::string_view fileBase);

  std::string ContainerDir(const ContainerRef& ref) const;
  std::string Log(const ContainerRef& ref, LogInstance instance) const;
  std::string Snapshot(const ContainerRef& ref) const;
  std::string CoreListing(const ContainerRef& ref) const;

 private:
  std::string root_;
};

}  // namespace diagsnap
