/*
 * Turns a running byte total into timed log lines. passed stores the newest total on each call but
 * logs only once the clock has reached next_; line works out the average rate since construction,
 * and share adds the percentage and the time left.
 */
#include "volume/copy_progress.h"

#include <algorithm>

#include <fmt/format.h>

#include "util/byte_size.h"

namespace vrk::volume {
namespace {

using std::chrono::duration_cast;
using std::chrono::seconds;

// ", 48 % of 2.5 GiB, about 21 s left" when the total is known and not
// passed yet (an estimate that is passed says nothing any more).
std::string share(std::uint64_t bytes, double rate, const std::optional<CopySize>& total) {
  if (!total || total->bytes == 0) return "";
  if (bytes >= total->bytes) {
    if (total->estimated) return "";
    return fmt::format(", 100 % of {}", describeBytes(total->bytes));
  }
  const auto percent =
      static_cast<int>(100.0 * static_cast<double>(bytes) / static_cast<double>(total->bytes));
  std::string text =
      fmt::format(", {}{} % of {}{}", total->estimated ? "about " : "", percent, describeBytes(total->bytes),
                  total->estimated ? " (its last backup's size)" : "");
  if (rate > 0) {
    // With 1000 of 4000 bytes passed at 100 bytes/s, 3000 / 100 gives 30 s. bytes is below the
    // total here, so the unsigned subtraction cannot wrap.
    const auto left = seconds(static_cast<std::int64_t>(static_cast<double>(total->bytes - bytes) / rate));
    text += ", about " + describeDuration(left) + " left";
  }
  return text;
}

}  // namespace

// start_ and next_ are computed from clock_ and interval_, so the members must stay declared in
// this order.
CopyProgress::CopyProgress(logger::Logger logger, std::string ns, std::optional<CopySize> total,
                           std::chrono::seconds interval, Clock clock)
    : logger_(std::move(logger)),
      ns_(std::move(ns)),
      total_(total),
      interval_(interval),
      clock_(std::move(clock)),
      start_(clock_()),
      next_(start_ + interval_) {}

void CopyProgress::passed(std::uint64_t bytes) {
  bytes_ = bytes;
  const auto now = clock_();
  if (now < next_) return;
  logger_->Infof("Copying %s", line(now));
  reported_ = true;
  // A stalled wake-up does not bring a burst of lines.
  while (next_ <= now) next_ += interval_;
}

void CopyProgress::finished() {
  if (reported_) logger_->Infof("Copied %s", line(clock_()));
}

std::string CopyProgress::line(std::chrono::steady_clock::time_point now) const {
  // At least 1 ms, so that the rate never divides by zero.
  const auto elapsed =
      std::max(duration_cast<std::chrono::milliseconds>(now - start_), std::chrono::milliseconds(1));
  const double rate = static_cast<double>(bytes_) * 1000.0 / static_cast<double>(elapsed.count());
  return fmt::format("{}: {} in {}, {}/s{}", ns_, describeBytes(bytes_),
                     describeDuration(duration_cast<seconds>(elapsed)),
                     describeBytes(static_cast<std::uint64_t>(rate)), share(bytes_, rate, total_));
}

std::string describeDuration(std::chrono::seconds duration) {
  // A negative duration counts as 0. Smaller units are cut off, not rounded: 7385 s gives "2 h 3
  // min".
  const std::int64_t total = std::max<std::int64_t>(duration.count(), 0);
  if (total < 60) return fmt::format("{} s", total);
  if (total < 3600) return fmt::format("{} min {} s", total / 60, total % 60);
  return fmt::format("{} h {} min", total / 3600, total % 3600 / 60);
}

}  // namespace vrk::volume
