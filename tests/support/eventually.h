// The one bounded poll of the tests: for a state that another process or
// thread brings about (a pod that ends, a file that a container writes).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string_view>

namespace vrk::test {

// How long a poll waits at most. It only guards against a hung test (a
// loaded machine, a sanitizer build); it measures nothing.
inline constexpr std::chrono::milliseconds kPatience = std::chrono::seconds(60);

// Checks condition every interval until it holds or limit has passed;
// true when it held.
bool pollUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = kPatience,
               std::chrono::milliseconds interval = std::chrono::milliseconds(20));

// pollUntil for assertions, whose failure says what never happened:
//   ASSERT_TRUE(eventually("the pods are gone", [&] { return pods().empty(); }));
::testing::AssertionResult eventually(std::string_view what, const std::function<bool()>& condition,
                                      std::chrono::milliseconds limit = kPatience);

}  // namespace vrk::test
