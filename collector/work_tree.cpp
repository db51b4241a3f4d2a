/*
 * Composes path strings only: no method here touches the disk, so callers create the directories.
 * Longer paths grow from shorter ones, a container's files from ContainerDir, that from PodDir, so
 * changing one level moves what lies below it. The root is fixed at construction and the methods
 * are const.
 */
#include "collector/work_tree.h"

#include <fmt/format.h>

#include "common/collected_tree.h"
#include "common/run_status.h"

namespace diagsnap {

std::string ContainerRef::Name() const { return fmt::format("{}/{}/{}", ns, pod, container); }

std::string ContainerRef::Tag() const { return fmt::format(" ({})", Name()); }

std::string WorkTree::RunLog() const { return fmt::format("{}/{}", root_, tree::kRunLog); }

std::string WorkTree::StatusFile() const { return fmt::format("{}/{}", root_, kStatusFileName); }

std::string WorkTree::ClusterDump() const { return fmt::format("{}/{}", root_, tree::kClusterDump); }

std::string WorkTree::SessionDump(std::string_view service) const {
  return fmt::format("{}/{}", root_, tree::SessionDumpName(service));
}

std::string WorkTree::Relative(std::string_view path) const {
  // The size test comes first so that the index stays in range; it also turns away the root
  // itself, with or without a trailing slash. The slash test keeps siblings out: under root
  // "/out/run", "/out/run2/a" shares the prefix but has '2' at that place.
  if (path.size() <= root_.size() + 1 || !path.starts_with(root_) || path[root_.size()] != '/') return {};
  return std::string(path.substr(root_.size() + 1));
}

std::string WorkTree::ObjectsDir(std::string_view ns) const {
  // Without this case an empty namespace would give "<root>//objs".
  if (ns.empty()) return fmt::format("{}/{}", root_, tree::kObjectsDir);
  return fmt::format("{}/{}/{}", root_, ns, tree::kObjectsDir);
}

std::string WorkTree::ObjectsFileBase(std::string_view ns, std::string_view kind) const {
  return fmt::format("{}/{}", ObjectsDir(ns), kind);
}

std::string WorkTree::NamespaceDir(std::string_view ns) const { return fmt::format("{}/{}", root_, ns); }

std::string WorkTree::PodDir(std::string_view ns, std::string_view pod) const {
  return fmt::format("{}/{}/{}", root_, ns, pod);
}

std::string WorkTree::PodFileBase(std::string_view ns, std::string_view pod) const {
  return fmt::format("{}/{}", PodDir(ns, pod), pod);
}

// The extension brings its own dot, so base "objs/pods" becomes "objs/pods.yaml".
std::string WorkTree::YamlOf(std::string_view fileBase) { return fmt::format("{}{}", fileBase, tree::kYamlExtension); }

std::string WorkTree::DescriptionOf(std::string_view fileBase) {
  return fmt::format("{}{}", fileBase, tree::kDescribeExtension);
}

std::string WorkTree::ContainerDir(const ContainerRef& ref) const {
  return fmt::format("{}/{}", PodDir(ref.ns, ref.pod), ref.container);
}

std::string WorkTree::Log(const ContainerRef& ref, LogInstance instance) const {
  // Both instances share one directory, so only the name separates them: "web.log" and
  // "web.previous.log".
  const std::string name = instance == LogInstance::Previous ? tree::PreviousLogName(ref.container)
                                                             : tree::ContainerLogName(ref.container);
  return fmt::format("{}/{}", ContainerDir(ref), name);
}

std::string WorkTree::Snapshot(const ContainerRef& ref) const {
  return fmt::format("{}/{}", ContainerDir(ref), tree::kSnapshotArchive);
}

std::string WorkTree::CoreListing(const ContainerRef& ref) const {
  return fmt::format("{}/{}", ContainerDir(ref), tree::kCoreFiles);
}

}  // namespace diagsnap
