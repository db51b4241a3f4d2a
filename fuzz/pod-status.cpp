// The pod-status reader. Two kinds of input:
// - any text, as a pod's YAML file may hold: decoded or refused with a reason,
//   never a crash or an escaped exception, and decoding twice agrees;
// - a NUL first byte, then names, images and IDs (NUL-separated, printable
//   ASCII): written as a pod document by a YAML emitter, they must be read back
//   exactly, whatever YAML would make of them unquoted ("null", "0x1", "- a").

#include <yaml-cpp/yaml.h>

#include "fuzz/harness.h"
#include "fuzz/targets.h"

namespace {

using namespace diagsnap::fuzz;

bool SameEntries(const std::vector<PodContainerStatus>& a, const std::vector<PodContainerStatus>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].id != b[i].id || a[i].image != b[i].image || a[i].name != b[i].name) return false;
  }
  return true;
}

void CheckAnyText(const std::string& text) {
  const auto first = DecodePodStatus(text);
  if (!first) {
    Check(!first.error().empty(), "a refusal says why");
    return;
  }
  const auto again = DecodePodStatus(text);
  Check(again.has_value() && SameEntries(*first, *again), "decoding the same text twice agrees");
}

bool PrintableAscii(std::string_view text) {
  for (char c : text) {
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

void CheckRoundTrip(std::string_view fields) {
  const std::vector<std::string> words = SplitArgv(fields);
  std::vector<PodContainerStatus> written;
  for (size_t i = 0; i + 2 < words.size(); i += 3) {
    for (size_t k = i; k < i + 3; ++k) {
      if (!PrintableAscii(words[k])) return;
    }
    written.push_back({words[i], words[i + 1], words[i + 2]});
  }
  YAML::Emitter out;
  out << YAML::BeginMap << YAML::Key << "status" << YAML::Value << YAML::BeginMap;
  out << YAML::Key << "containerStatuses" << YAML::Value << YAML::BeginSeq;
  for (const auto& entry : written) {
    out << YAML::BeginMap << YAML::Key << "containerID" << YAML::Value << entry.id << YAML::Key << "image"
        << YAML::Value << entry.image << YAML::Key << "name" << YAML::Value << entry.name << YAML::EndMap;
  }
  out << YAML::EndSeq << YAML::EndMap << YAML::EndMap;
  if (!out.good()) return;
  const auto read = DecodePodStatus(out.c_str());
  Check(read.has_value(), "an emitted pod document decodes", out.c_str());
  Check(SameEntries(*read, written), "names, images and IDs read back as written", out.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input = AsText(data, size);
  if (!input.empty() && input[0] == '\0') {
    CheckRoundTrip(input.substr(1));
  } else {
    CheckAnyText(std::string(input));
  }
  return 0;
}
