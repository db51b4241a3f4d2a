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

// Limits small enough that every block cut and window of a short text is tried.
inline RedactorOptions Tiny(size_t readSize, size_t window = 64, size_t longestMatch = 16,
                            ScanEngine engine = ScanEngine::Automatic) {
  RedactorOptions options;
  options.engine = engine;
  options.limits = {readSize, window, longestMatch};
  return options;
}

}  // namespace diagsnap::redact::testing
