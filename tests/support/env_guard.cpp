/*
 * Saves the variable's earlier state on construction and writes it back once, through restore.
 */
#include "support/env_guard.h"

#include <stdlib.h>

namespace vrk::test {
namespace {

void set(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

}  // namespace

EnvGuard::EnvGuard(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // Read before the change; a variable that was unset leaves saved_ empty, so restore removes it
  // again.
  if (const char* old = std::getenv(name_.c_str())) saved_ = old;
  set(name_, value);
}

EnvGuard::~EnvGuard() {
  restore();
}

void EnvGuard::restore() {
  if (restored_) return;
  set(name_, saved_);
  restored_ = true;
}

}  // namespace vrk::test
