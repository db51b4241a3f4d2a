#include "collector/kind_scope.h"

#include <fmt/format.h>

#include "collector/client_answers.h"
#include "collector/failure_cause.h"

namespace diagsnap {

bool KindScope::MayTry(std::string_view kind) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return !refused_ || readable_.contains(kind);
}

void KindScope::Note(std::string_view kind, const CommandRecord& listing) {
  const bool refused = RefusedToAccount(listing);
  if (!refused && listing.result != CommandResultKind::Ok) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!refused) {
    readable_.emplace(kind);
  } else if (!refused_) {
    refused_ = Refused{ReasonLine(listing.ErrorText()), 0};
  }
}

void KindScope::CountSkipped() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (refused_) ++refused_->skippedKinds;
}

std::optional<KindScope::Refused> KindScope::SkippedAfterRefusal() const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!refused_ || refused_->skippedKinds == 0) return std::nullopt;
  return refused_;
}

std::string ScopeRefusalLine(std::string_view ns, const KindScope::Refused& refused) {
  const std::string what =
      ns.empty() ? std::string("Cluster-scoped objects") : fmt::format("Objects in namespace {}", ns);
  return fmt::format("{} cannot be read by this account: {}; {} kind{} skipped", what, refused.reason,
                     refused.skippedKinds, refused.skippedKinds == 1 ? "" : "s");
}

}  // namespace diagsnap
