#pragma once
// What a pod's YAML dump tells the collector about logs beyond each container's
// current one: the init containers, and the containers that restarted (whose
// previous instance left the log that usually explains a crash).

#include <expected>
#include <string>
#include <vector>

namespace diagsnap {

struct PodLogSources {
  std::vector<std::string> InitContainers;  // spec.initContainers names, in their order
  // Names with a restartCount above 0: status.containerStatuses, then
  // status.initContainerStatuses, each name once.
  std::vector<std::string> Restarted;
};

// Reads the text of a pod's YAML dump. Empty text (the dump failed) and missing
// keys give no sources; an entry of the wrong shape, a name that is not one path
// element, or a restartCount that is not a whole number, is passed over. The error says why the text is no YAML.
std::expected<PodLogSources, std::string> ReadPodLogSources(const std::string& yamlText);

}  // namespace diagsnap
