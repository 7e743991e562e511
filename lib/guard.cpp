/*
 * A claim succeeds only by atomically swapping free to claimed.
 */
#include "lib/guard.h"

namespace brevane::lib {

bool Guard::tryClaim() {
  bool expected = false;
  return claimed_.compare_exchange_strong(expected, true);
}

void Guard::release() { claimed_.store(false); }

}  // namespace brevane::lib
