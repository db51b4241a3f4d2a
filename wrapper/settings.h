#pragma once
// Fixed values of the wrapper that a deployment may want to change in one place.

#include <string_view>

namespace diagsnap::wrapper {

// The resource sub-packages (cluster-Info, namespace-Info, pod-Info) are made by
// the wrapper, not by a container's snapshot tool, so their root-manifest
// entries name the debug side-car container that stands for them: a container
// ID of twelve lowercase hexadecimal digits and the side-car's image.
inline constexpr std::string_view kResourceContainerID = "5f3c9e2a7b1d";
inline constexpr std::string_view kResourceContainerImage = "registry.local/diagsnap/debug-sidecar:1.0";

}  // namespace diagsnap::wrapper
