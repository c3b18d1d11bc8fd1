/*
 * Converts between system_clock moments and RFC 3339 texts in UTC. Formatting goes through fmt
 * with a broken-down UTC time. Parsing works by fixed positions: first length and separators, then
 * the digit fields, then calendar and clock ranges, then the fraction. Later steps rely on the
 * earlier checks, and a text that fails one gives nullopt.
 */
#include "util/utc_time.h"

#include <fmt/chrono.h>

#include <charconv>

namespace vrk {
namespace {

// The digits of text[at, at + count) as a number, or nullopt.
std::optional<int> digitsAt(std::string_view text, std::size_t at, std::size_t count) {
  if (at + count > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

}  // namespace

std::string utcTime(std::chrono::system_clock::time_point moment) {
  return fmt::format("{:%Y-%m-%dT%H:%M:%SZ}", fmt::gmtime(std::chrono::system_clock::to_time_t(moment)));
}

std::string utcMicroTime(std::chrono::system_clock::time_point moment) {
  // floor, unlike a truncating cast, keeps the remainder at 0 or above before 1970 too: a moment
  // at -0.25 s gives -1 s and 750000 microseconds.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(moment);
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(moment - seconds).count();
  return fmt::format("{:%Y-%m-%dT%H:%M:%S}.{:06d}Z",
                     fmt::gmtime(std::chrono::system_clock::to_time_t(seconds)), micros);
}

std::optional<std::chrono::system_clock::time_point> parseUtcTime(std::string_view text) {
  // YYYY-MM-DDTHH:MM:SS, then an optional fraction, then Z.
  if (text.size() < 20 || text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != 't') ||
      text[13] != ':' || text[16] != ':' || (text.back() != 'Z' && text.back() != 'z'))
    return std::nullopt;
  const auto year = digitsAt(text, 0, 4), month = digitsAt(text, 5, 2), day = digitsAt(text, 8, 2);
  const auto hour = digitsAt(text, 11, 2), minute = digitsAt(text, 14, 2), second = digitsAt(text, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(*year), std::chrono::month(*month),
                                         std::chrono::day(*day)};
  // A second of 60, a leap second, passes and rolls over: 23:59:60 becomes 00:00:00 of the next
  // day.
  if (!date.ok() || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
  std::chrono::system_clock::time_point moment = std::chrono::sys_days(date) + std::chrono::hours(*hour) +
                                                 std::chrono::minutes(*minute) +
                                                 std::chrono::seconds(*second);
  // What lies between the seconds and the Z; a text of 20 characters leaves nothing here.
  const std::string_view rest = text.substr(19, text.size() - 20);
  if (rest.empty()) return moment;
  if (rest.front() != '.' || rest.size() < 2 || rest.size() > 10) return std::nullopt;
  const std::string_view fraction = rest.substr(1);
  long long nanos = 0;
  const auto [end, error] = std::from_chars(fraction.data(), fraction.data() + fraction.size(), nanos);
  // from_chars accepts a minus sign and stops quietly at the first non-digit, so both need a
  // check.
  if (error != std::errc() || end != fraction.data() + fraction.size() || fraction.front() == '-')
    return std::nullopt;
  // Scales to nine digits: ".5" reads as 5, and eight multiplications make it 500000000.
  for (std::size_t i = fraction.size(); i < 9; ++i) nanos *= 10;
  return moment +
         std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(nanos));
}

}  // namespace vrk
