#include "logger/vrk_logger.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <mutex>

#define BOOST_STACKTRACE_USE_BACKTRACE
#include <boost/stacktrace.hpp>

namespace vrk::logger {
namespace {

constexpr std::string_view levelName(Level level) {
  switch (level) {
    case Level::debug:
      return "DEBUG";
    case Level::info:
      return "INFO";
    case Level::warn:
      return "WARN";
  }
  return "INFO";
}

std::int64_t nowMillis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Go's default rendering of a time, used by the write-error report on stderr:
// "2006-01-02 15:04:05.999999999 -0700 MST".
std::string goTimeString() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm local{};
  localtime_r(&ts.tv_sec, &local);
  const long offset = local.tm_gmtoff / 60;
  const long absOffset = offset < 0 ? -offset : offset;
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:09} {}{:02}{:02} {}", local.tm_year + 1900,
                     local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, ts.tv_nsec,
                     offset < 0 ? '-' : '+', absOffset / 60, absOffset % 60,
                     local.tm_zone ? local.tm_zone : "");
}

// A frame's address is where its call returns to, which may already belong to
// the next line; the byte before it still belongs to the call.
boost::stacktrace::frame callOf(const boost::stacktrace::frame& frame) {
  return boost::stacktrace::frame(static_cast<const char*>(frame.address()) - 1);
}

// The thread's stack from Warnf outwards, two lines a frame, without the
// C library's start-up frames. The frames inside Warnf (the entry being
// written, this function, the unwinder) are left out, whatever the compiler
// inlined into them.
std::string stackTrace() {
  std::string out;
  const boost::stacktrace::stacktrace trace;
  auto frame = std::find_if(trace.begin(), trace.end(), [](const boost::stacktrace::frame& f) {
    return f.name().find("VrkLogger::Warnf<") != std::string::npos;
  });
  if (frame == trace.end()) frame = trace.begin();  // a binary without symbols: nothing to go by
  for (; frame != trace.end(); ++frame) {
    const boost::stacktrace::frame call = callOf(*frame);
    const std::string name = call.name();
    if (name.starts_with("__libc_start") || name == "_start") break;
    if (!out.empty()) out += '\n';
    out += fmt::format("{}\n\t{}:{}", name, call.source_file(), call.source_line());
  }
  return out;
}

bool fdIsOpen(int fd) {
  return fcntl(fd, F_GETFD) != -1;
}

class LeveledVrkLogger final : public VrkLogger {
 public:
  explicit LeveledVrkLogger(Level level) : level_(level) {}

  void Close() override { fsync(STDOUT_FILENO); }
  bool enabled(Level level) const override { return level >= level_; }

 protected:
  void write(Level level, const std::source_location& where, std::string_view message) override {
    std::string entry = fmt::format("{}\t{}\t{}\t{}", timeField(nowMillis()), levelName(level),
                                    callerField(where.file_name(), where.line()), message);
    if (level == Level::warn) {
      entry += '\n';
      entry += stackTrace();
    }
    entry += '\n';
    std::lock_guard lock(mutex_);
    writeEntry(entry);
  }

 private:
  // One write per entry so that lines of concurrent writers never mix; a
  // short write (a pipe's reader gone slow) is completed, an error reported.
  static void writeEntry(std::string_view entry) {
    while (!entry.empty()) {
      const ssize_t n = ::write(STDOUT_FILENO, entry.data(), entry.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        const std::string report =
            fmt::format("{} write error: write /dev/stdout: {}\n", goTimeString(), std::strerror(errno));
        [[maybe_unused]] auto ignored = ::write(STDERR_FILENO, report.data(), report.size());
        return;
      }
      entry.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  const Level level_;
  std::mutex mutex_;
};

}  // namespace

std::string callerField(std::string_view path, std::uint_least32_t line) {
  const auto last = path.rfind('/');
  if (last != std::string_view::npos && last > 0) {
    const auto previous = path.rfind('/', last - 1);
    if (previous != std::string_view::npos) path.remove_prefix(previous + 1);
  }
  return fmt::format("{}:{}", path, line);
}

std::string timeField(std::int64_t unixMillis) {
  const std::time_t seconds = static_cast<std::time_t>(unixMillis / 1000);
  const int millis = static_cast<int>(unixMillis % 1000);
  tm local{};
  localtime_r(&seconds, &local);
  std::string zone = "Z";
  if (local.tm_gmtoff != 0) {
    const long minutes = (local.tm_gmtoff < 0 ? -local.tm_gmtoff : local.tm_gmtoff) / 60;
    zone = fmt::format("{}{:02}{:02}", local.tm_gmtoff < 0 ? '-' : '+', minutes / 60, minutes % 60);
  }
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}{}", local.tm_year + 1900, local.tm_mon + 1,
                     local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, millis, zone);
}

Result<Logger> New() {
  if (!fdIsOpen(STDOUT_FILENO)) return fail("open /dev/stdout: bad file descriptor");
  if (!fdIsOpen(STDERR_FILENO)) return fail("open /dev/stderr: bad file descriptor");
  return std::make_shared<LeveledVrkLogger>(LogLevel);
}

}  // namespace vrk::logger
