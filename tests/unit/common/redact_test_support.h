#pragma once
// What the redaction tests share: a redactor built once per option set.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/redact_engine.h"

namespace diagsnap::redact::testing {

inline std::shared_ptr<const Redactor> Build(RedactorOptions options = {}, std::vector<RedactionRule> extra = {}) {
  auto built = Redactor::Create(std::move(extra), options);
  if (!built) ADD_FAILURE() << built.error();
  return built ? *built : nullptr;
}

inline const Redactor& Default() {
  static const auto redactor = Build();
  return *redactor;
}

inline const Redactor& WithEngine(ScanEngine engine) {
  static const auto hyperscan = Build({ScanEngine::Hyperscan, {}});
  static const auto re2 = Build({ScanEngine::Re2, {}});
  return engine == ScanEngine::Re2 ? *re2 : *hyperscan;
}

// Limits small enough that every block cut and window of a short text is tried.
inline StreamLimits Tiny(size_t readSize, size_t window = 64, size_t longestMatch = 16) {
  return {readSize, window, longestMatch};
}

}  // namespace diagsnap::redact::testing
