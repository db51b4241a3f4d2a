#pragma once
// Turning a collected archive into the Triage package.

#include <string>

#include "wrapper/failure.h"
#include "wrapper/model.h"

namespace diagsnap::wrapper {

// Unpacks srcFile into a temporary directory, reads the model, renders the
// package, packs it with tar and removes the temporary directory. destFile and
// tmpFilePath may be empty (defaults beside the source). A failure leaves the
// temporary directory as it is, for a look at what went wrong.
Outcome<> Wrap(const std::string& srcFile, const std::string& destFile, const std::string& tmpFilePath);

Outcome<> createRenderStructure(const std::string& renderPath);
Outcome<> renderPackage(const ClusterInfo& clusterInfo, const std::string& renderPath);
bool verifiedSubpackage(const std::string& diagsnapTarDir);

}  // namespace diagsnap::wrapper
