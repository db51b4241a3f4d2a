/*
 * Keeps a list of stores, unique by service, under one mutex shared by writers and readers.
 */
#include "collector/session_stores.h"

#include <algorithm>

namespace diagsnap {

bool SessionStores::Record(SessionStore store) {
  std::lock_guard<std::mutex> lock(mutex_);
  const bool recorded = std::any_of(stores_.begin(), stores_.end(),
                                    [&](const SessionStore& s) { return s.service == store.service; });
  if (recorded) return false;
  stores_.push_back(std::move(store));
  return true;
}

std::vector<SessionStore> SessionStores::All() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Copied under the lock, so the caller can iterate while others record.
  return stores_;
}

}  // namespace diagsnap
