// Sets an environment variable for one scope.
#pragma once

#include <optional>
#include <string>

namespace vrk::test {

// Sets name to value (removes it for nullopt) and puts back what was there
// before when the guard goes, also when an assertion ended the test early.
class EnvGuard {
 public:
  EnvGuard(std::string name, std::optional<std::string> value);
  ~EnvGuard();
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

  // Puts back the earlier value now; the destructor then does nothing.
  void restore();

 private:
  std::string name_;
  std::optional<std::string> saved_;
  bool restored_ = false;
};

}  // namespace vrk::test
