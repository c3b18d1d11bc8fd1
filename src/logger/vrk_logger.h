// Leveled logger of vrkctl: one tab-separated line per entry on standard
// output, "time<TAB>LEVEL<TAB>dir/file:line<TAB>message".
//
// The line format (millisecond local time with a +hhmm offset or Z, the
// caller as dir/file:line) is not one spdlog's pattern flags can produce, so
// the line is assembled here with fmt.
#pragma once

#include <cstdint>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>

#include "logger/printf_format.h"
#include "util/error.h"

namespace vrk::logger {

enum class Level : std::int8_t { debug = -1, info = 0, warn = 1 };

// Level taken by every logger New builds; a logger keeps the level it was
// built with. Lowered to debug by the command line's debug flag.
inline Level LogLevel = Level::info;

// A format string together with the location of the statement that passed it.
// Converting at the call site is what lets the location be captured without a
// macro around each call.
struct Format {
  template <class S>
  requires std::is_convertible_v<const S&, std::string_view> Format(
      const S& text, std::source_location where = std::source_location::current())
      : text(text), where(where) {}

  std::string_view text;
  std::source_location where;
};

class VrkLogger {
 public:
  virtual ~VrkLogger() = default;

  // Flushes standard output; errors are ignored and the logger stays usable.
  virtual void Close() = 0;

  template <class... Args>
  void Debugf(Format format, const Args&... args) {
    log(Level::debug, format, args...);
  }
  // Writes at info level, exactly as Infof: the line never reads "ERROR".
  template <class... Args>
  void Errorf(Format format, const Args&... args) {
    log(Level::info, format, args...);
  }
  template <class... Args>
  void Infof(Format format, const Args&... args) {
    log(Level::info, format, args...);
  }
  // Writes the entry followed by the calling thread's stack trace, which
  // starts at this function. It is kept out of line and left by a return,
  // never a jump, so that it has a frame of its own in optimised builds too.
  template <class... Args>
  [[gnu::noinline]] void Warnf(Format format, const Args&... args) {
    log(Level::warn, format, args...);
    __asm__ __volatile__("");  // the call above is not the last instruction: no tail call
  }

  virtual bool enabled(Level level) const = 0;

 protected:
  virtual void write(Level level, const std::source_location& where, std::string_view message) = 0;

 private:
  template <class... Args>
  void log(Level level, const Format& format, const Args&... args) {
    if (!enabled(level)) return;  // a suppressed entry costs no formatting
    if constexpr (sizeof...(Args) == 0) {
      write(level, format.where, format.text);
    } else {
      write(level, format.where, printfFormat(format.text, args...));
    }
  }
};

using Logger = std::shared_ptr<VrkLogger>;

// Builds a logger at the current LogLevel writing to standard output. Fails
// when standard output or standard error is not open.
Result<Logger> New();

// The caller field of a line: the last directory and the file name of path,
// then ":" and the line; a path with fewer than two "/" is written whole.
std::string callerField(std::string_view path, std::uint_least32_t line);

// The time field of a line for the given instant, in the local time zone:
// YYYY-MM-DDThh:mm:ss.mmm followed by +hhmm, -hhmm or Z.
std::string timeField(std::int64_t unixMillis);

}  // namespace vrk::logger
