#pragma once
// What the kinds of one scope (the cluster, or one namespace) learn from their
// listings. An account that may not read a scope is refused every kind of it,
// and each refusal costs a client process: after the first listing the server
// refuses, the kinds that come later are skipped instead of tried. Kinds whose
// listing is already running finish, and a kind the account was seen to read in
// the scope (a namespace's pods, listed before its kinds) is never skipped: one
// refused kind says nothing about it.

#include <mutex>
#include <optional>
#include <set>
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

  // Whether kind's listing is to be run: while the scope is open, and after a
  // refusal for a kind this scope has read.
  bool MayTry(std::string_view kind) const;
  // A listing of kind: one the server refused to the account closes the scope,
  // one that succeeded marks the kind readable.
  void Note(std::string_view kind, const CommandRecord& listing);
  // A kind that was skipped because the scope is closed.
  void CountSkipped();
  // The refusal, when it made kinds be skipped. Absent while the scope is open and
  // when every kind was tried: refused kinds are failed commands, which the
  // end-of-run digest names already, and "0 kinds skipped" would say nothing.
  std::optional<Refused> SkippedAfterRefusal() const;

 private:
  mutable std::mutex mutex_;
  std::optional<Refused> refused_;
  std::set<std::string, std::less<>> readable_;
};

// "Cluster-scoped objects cannot be read by this account: <reason>; N kinds skipped",
// or for a namespace "Objects in namespace <ns> cannot be read by this account: ...".
std::string ScopeRefusalLine(std::string_view ns, const KindScope::Refused& refused);

}  // namespace diagsnap
