#include "collector/pod_logs.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <charconv>

namespace diagsnap {
namespace {

// A mapping's entry, or an undefined node when the key or the mapping is missing
// (a missing key's own node would throw on the first question asked of it).
YAML::Node Entry(const YAML::Node& node, const char* key) {
  const YAML::Node undefined(YAML::NodeType::Undefined);
  if (!node || !node.IsMap()) return undefined;
  const YAML::Node value = node[key];
  return value ? value : undefined;
}

// A name becomes a directory in the pod's directory: one that is not a single
// path element would put files elsewhere. The cluster never gives such names.
bool IsPathElement(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// The "name" of every mapping in the list at key; keep decides which.
template <typename Keep>
void CollectNames(const YAML::Node& parent, const char* key, Keep keep, std::vector<std::string>& names) {
  const YAML::Node list = Entry(parent, key);
  if (!list.IsSequence()) return;
  for (const YAML::Node& item : list) {
    const YAML::Node name = Entry(item, "name");
    if (!name.IsScalar() || !IsPathElement(name.Scalar()) || !keep(item)) continue;
    if (std::find(names.begin(), names.end(), name.Scalar()) == names.end()) names.push_back(name.Scalar());
  }
}

bool HasRestarted(const YAML::Node& status) {
  const YAML::Node count = Entry(status, "restartCount");
  if (!count.IsScalar()) return false;
  const std::string& text = count.Scalar();
  long long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && value > 0;
}

}  // namespace

std::expected<PodLogSources, std::string> ReadPodLogSources(const std::string& yamlText) {
  PodLogSources sources;
  try {
    const YAML::Node pod = YAML::Load(yamlText);  // const: looking a key up must not add it
    CollectNames(Entry(pod, "spec"), "initContainers", [](const YAML::Node&) { return true; }, sources.InitContainers);
    const YAML::Node status = Entry(pod, "status");
    for (const char* key : {"containerStatuses", "initContainerStatuses"}) {
      CollectNames(status, key, HasRestarted, sources.Restarted);
    }
  } catch (const YAML::Exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  return sources;
}

}  // namespace diagsnap
