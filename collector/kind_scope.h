#pragma once
// What the kinds of one scope (the cluster, or one namespace) learn from their
// listings. An account that may not read a scope is refused every kind of it,
// and each refusal costs a client process: after the first listing the server
// refuses, the kinds that come later are skipped instead of tried. Kinds whose
// listing is already running finish.

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "collector/command_runner.h"

namespace diagsnap {

class KindScope {
 public:
  // What a closed scope tells: the client's reason line of the first refusal,
  // and how many kinds were skipped after it.
  struct Refused {
    std::string reason;
    int skippedKinds = 0;
  };

  // False once a listing of this scope was refused.
  bool Open() const;
  // A listing's answer: one the server refused to the account closes the scope.
  void Note(const CommandRecord& listing);
  // A kind that was skipped because the scope is closed.
  void CountSkipped();
  // The refusal, when it made kinds be skipped. Absent while the scope is open and
  // when every kind was tried: refused kinds are failed commands, which the
  // end-of-run digest names already, and "0 kinds skipped" would say nothing.
  std::optional<Refused> SkippedAfterRefusal() const;

 private:
  mutable std::mutex mutex_;
  std::optional<Refused> refused_;
};

// "Cluster-scoped objects cannot be read by this account: <reason>; N kinds skipped",
// or for a namespace "Objects in namespace <ns> cannot be read by this account: ...".
std::string ScopeRefusalLine(std::string_view ns, const KindScope::Refused& refused);

}  // namespace diagsnap
