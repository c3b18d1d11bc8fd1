#include "host/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <utility>

#include <fmt/format.h>

#include "util/errno_text.h"
#include "util/read_file.h"
#include "util/utc_time.h"

namespace vrk::host {
namespace {

// The field after the command name's closing parenthesis, counted from 3
// (the state) as proc(5) counts them; empty when there is none.
std::string statField(const std::string& stat, int field) {
  const auto end = stat.rfind(')');
  if (end == std::string::npos) return "";
  std::istringstream rest(stat.substr(end + 1));
  std::string word;
  for (int at = 3; at <= field && rest >> word; ++at) {
    if (at == field) return word;
  }
  return "";
}

// The boot time in seconds since the epoch, from /proc/stat's btime line.
std::optional<long long> bootTime(const std::string& procRoot) {
  auto stat = readFile(procRoot + "/stat");
  if (!stat) return std::nullopt;
  std::istringstream lines(*stat);
  std::string key;
  long long value = 0;
  while (lines >> key) {
    if (key == "btime" && lines >> value) return value;
    lines.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  }
  return std::nullopt;
}

// When the process started (proc(5): starttime, in clock ticks after boot).
std::string startTime(pid_t pid, const std::string& procRoot) {
  auto stat = readFile(fmt::format("{}/{}/stat", procRoot, pid));
  const auto boot = bootTime(procRoot);
  if (!stat || !boot) return "";
  const std::string ticks = statField(*stat, 22);
  if (ticks.empty()) return "";
  const long long seconds = *boot + std::stoll(ticks) / ::sysconf(_SC_CLK_TCK);
  return utcTime(std::chrono::system_clock::time_point(std::chrono::seconds(seconds)));
}

}  // namespace

FileLock::FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::variant<FileLock, FileLock::Busy>> FileLock::take(const std::string& path, Target target) {
  // Read access is enough for flock, and all a tool that is not root may
  // have on a file that sudo made.
  const int how = target == Target::file ? O_NOFOLLOW : O_DIRECTORY;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | how);
  if (fd < 0) return fail("cannot open " + path + ": " + errnoText(errno));
  FileLock lock(fd);
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return fail("cannot lock " + path + ": " + errnoText(errno));
    struct stat info {};
    ::fstat(fd, &info);
    auto locks = readFile("/proc/locks");
    return Busy{locks ? lockHolder(*locks, info.st_dev, info.st_ino) : std::nullopt};
  }
  return lock;
}

std::optional<LockHolder> lockHolder(const std::string& locks, dev_t device, ino_t inode,
                                     const std::string& procRoot) {
  // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"; waiters are marked
  // "1: -> FLOCK ...".
  const std::string file = fmt::format("{:02x}:{:02x}:{}", major(device), minor(device), inode);
  std::istringstream lines(locks);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string number, kind, advisory, access, pid, where;
    if (!(words >> number >> kind >> advisory >> access >> pid >> where)) continue;
    if (kind != "FLOCK" || where != file) continue;
    const pid_t holder = static_cast<pid_t>(std::atoi(pid.c_str()));
    if (holder <= 0) return std::nullopt;
    return LockHolder{holder, startTime(holder, procRoot)};
  }
  return std::nullopt;
}

}  // namespace vrk::host
