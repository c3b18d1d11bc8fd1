/*
 * Polls a condition against a steady clock, which changes to the system time do not move, and
 * wraps the outcome for gtest.
 */
#include "support/eventually.h"

#include <thread>

namespace vrk::test {

bool pollUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit,
               std::chrono::milliseconds interval) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The condition comes before the deadline check, so it runs at least once, even with a limit of
  // zero.
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(interval);
  }
  return true;
}

::testing::AssertionResult eventually(std::string_view what, const std::function<bool()>& condition,
                                      std::chrono::milliseconds limit) {
  if (pollUntil(condition, limit)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "still not so after " << limit.count() << " ms: " << what;
}

}  // namespace vrk::test
