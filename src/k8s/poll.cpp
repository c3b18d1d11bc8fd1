/*
 * Supplies the real pause that waits use unless given another.
 */
#include "k8s/poll.h"

#include <thread>

namespace vrk::k8s {

void sleepFor(std::chrono::seconds duration) {
  std::this_thread::sleep_for(duration);
}

}  // namespace vrk::k8s
