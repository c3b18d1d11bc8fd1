// The one poll scheme of every bounded wait: up to tries probes, the first
// at once, each unsuccessful one followed by a pause of delay seconds (the
// last one too), then the exhaustion error. Zero or fewer tries fail at
// once without a probe; a delay of zero or less does not pause.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "util/error.h"

namespace vrk::k8s {

// A probe's finding: a value when the wait is over, nullopt to go on, or an
// error that ends the wait at once.
template <class T>
using Probe = std::function<Result<std::optional<T>>()>;

using Pause = std::function<void(std::chrono::seconds)>;

// Sleeps the calling thread.
void sleepFor(std::chrono::seconds duration);

template <class T>
Result<T> pollUntil(std::int64_t tries, std::int64_t delay, const Probe<T>& probe,
                    const std::string& exhausted, const Pause& pause = sleepFor) {
  for (std::int64_t attempt = 0; attempt < tries; ++attempt) {
    auto found = probe();
    if (!found) return std::unexpected(found.error());
    if (*found) return std::move(**found);
    if (delay > 0) pause(std::chrono::seconds(delay));
  }
  return fail(exhausted);
}

}  // namespace vrk::k8s
