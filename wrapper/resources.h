#pragma once
// Resource sub-packages: the collected object files (cluster objects, namespace
// objects, pod definitions) filed as the outputs of the client command lines
// that stand for them, in the sub-package layout that container snapshots use.

#include <string>
#include <vector>

#include "wrapper/failure.h"
#include "wrapper/manifest.h"
#include "wrapper/model.h"
#include "wrapper/wrap_report.h"

namespace diagsnap::wrapper {

// Where every sub-package (container snapshots and resource lists alike) is
// rendered, relative to the render directory.
inline constexpr const char* kSubpackagesDir = "diagsnap/subpackages";

// One object file and the client command line filed for it.
struct ObjectInfo {
  std::string FilePath;
  std::string Command;
};

// The three lists that become "cluster-Info", "namespace-Info" and "pod-Info".
struct SubPackageObjects {
  std::vector<ObjectInfo> ClusterInfo;
  std::vector<ObjectInfo> NamespaceInfo;
  std::vector<ObjectInfo> PodInfo;
};

// Pairs every ".yaml"/".describe" object file and every pod's two files with a
// command line; other files are passed over, and a pod file the model lacks or
// could not read is skipped (recorded in report). Reads nothing from disk.
SubPackageObjects createSubPackageObjects(const ClusterInfo& clusterInfo, WrapReport& report);

// Builds each non-empty list's sub-package under renderPath and returns their
// root-manifest entries in the order cluster-Info, namespace-Info, pod-Info.
Outcome<std::vector<Subpackage>> createSubPackageForResources(const SubPackageObjects& objects,
                                                              const std::string& renderPath);

// Builds one sub-package from a non-empty list; every failure ends the run.
Outcome<Subpackage> createAndPopulateSubPackage(const std::vector<ObjectInfo>& objects, const std::string& name,
                                                const std::string& renderPath);

// MD5 of the bytes of text as 32 lowercase hexadecimal digits (a host that
// forbids MD5 cannot make the package).
Outcome<std::string> md5Hex(const std::string& text);

}  // namespace diagsnap::wrapper
