// Progress lines of a long copy: while it runs for longer than the
// interval, one info line per interval with the bytes passed so far (tar's
// archive, headers included), the rate, and where the total is known the
// share done and the time left; a last line when it ends, if any came
// before. The bytes are counted by the command runner between the copy's
// two commands.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "host/command_runner.h"
#include "logger/vrk_logger.h"

namespace vrk::volume {

// What the copy is expected to carry.
struct CopySize {
  std::uint64_t bytes = 0;
  bool estimated = false;  // the namespace's last backup, not the copy itself
};

class CopyProgress final : public host::ByteObserver {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  CopyProgress(logger::Logger logger, std::string ns, std::optional<CopySize> total,
               std::chrono::seconds interval, Clock clock = std::chrono::steady_clock::now);

  void passed(std::uint64_t bytes) override;
  // The last line, when the copy was long enough for progress lines.
  void finished();

 private:
  std::string line(std::chrono::steady_clock::time_point now) const;

  logger::Logger logger_;
  std::string ns_;
  std::optional<CopySize> total_;
  std::chrono::steady_clock::duration interval_;
  Clock clock_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point next_;
  std::uint64_t bytes_ = 0;
  bool reported_ = false;
};

// "41 s", "12 min 5 s", "2 h 3 min".
std::string describeDuration(std::chrono::seconds duration);

}  // namespace vrk::volume
