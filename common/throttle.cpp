#include "common/throttle.h"

namespace diagsnap {

bool Throttle::Take(Instant now) {
  if (last_ && now - *last_ < interval_) return false;
  last_ = now;
  return true;
}

}  // namespace diagsnap
