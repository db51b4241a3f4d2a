#pragma once
// The session stores that pods announce while the pods are walked, each to be
// dumped once afterwards through the pod that announced it first.

#include <mutex>
#include <string>
#include <vector>

namespace diagsnap {

struct SessionStore {
  std::string service;  // the host the query tool is pointed at
  std::string ns;       // the namespace and pod whose debug container runs the query
  std::string pod;

  bool operator==(const SessionStore&) const = default;
};

class SessionStores {
 public:
  // Records the store unless its service is recorded already; true when it was
  // recorded now. Test and append are one step, so a service that several pods
  // announce at once is recorded once. Services compare as whole texts.
  bool Record(SessionStore store);
  // Every recorded store, in the order they were recorded.
  std::vector<SessionStore> All() const;

 private:
  mutable std::mutex mutex_;
  std::vector<SessionStore> stores_;
};

}  // namespace diagsnap
