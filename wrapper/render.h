#pragma once
// Rendering the Triage package from the model of an unpacked collected archive.

#include <string>

#include "wrapper/failure.h"
#include "wrapper/model.h"
#include "wrapper/wrap_report.h"

namespace diagsnap::wrapper {

Outcome<> createRenderStructure(const std::string& renderPath);

// Renders the package below renderPath: the run log (when the tree holds a
// readable one), the resource and container sub-packages and the root
// manifest. What the collection lacks is skipped, logged and recorded in
// report; only what keeps a package from being made (a directory or file that
// cannot be written, a full disk) ends the run.
Outcome<> renderPackage(const ClusterInfo& clusterInfo, const std::string& renderPath, WrapReport& report);

bool verifiedSubpackage(const std::string& diagsnapTarDir);

}  // namespace diagsnap::wrapper
