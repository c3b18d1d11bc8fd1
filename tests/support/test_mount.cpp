#include "support/test_mount.h"

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <utility>

namespace vrk::test {
namespace {

// The test process's own mount namespace, made once: its mounts stay out
// of the host's view and go with the process. 0 or why not.
int isolateMounts() {
  static const int error = [] {
    if (::unshare(CLONE_NEWNS) != 0) return errno;
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return errno;
    return 0;
  }();
  return error;
}

}  // namespace

TestMount TestMount::smallDisk(const std::filesystem::path& at) {
  std::filesystem::create_directories(at);
  TestMount disk(at);
  disk.error_ = isolateMounts();
  if (disk.error_ == 0 && ::mount("tmpfs", at.c_str(), "tmpfs", 0, "size=1m") != 0) disk.error_ = errno;
  disk.mounted_ = disk.error_ == 0;
  return disk;
}

TestMount TestMount::withoutAttributes(const std::filesystem::path& at) {
  std::filesystem::create_directories(at);
  TestMount bare(at);
  bare.error_ = isolateMounts();
  if (bare.error_ == 0 && ::mount("ramfs", at.c_str(), "ramfs", 0, nullptr) != 0) bare.error_ = errno;
  bare.mounted_ = bare.error_ == 0;
  return bare;
}

TestMount TestMount::readOnly(const std::filesystem::path& at) {
  TestMount view(at);
  view.error_ = isolateMounts();
  // A bind mount takes its own flags only when remounted: mount --bind,
  // then mount -o remount,bind,ro.
  if (view.error_ == 0 && ::mount(at.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) != 0)
    view.error_ = errno;
  view.mounted_ = view.error_ == 0;
  if (view.mounted_ && ::mount(nullptr, at.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
    view.error_ = errno;
  return view;
}

TestMount::~TestMount() {
  if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
}

TestMount::TestMount(TestMount&& other) noexcept
    : at_(std::move(other.at_)), error_(other.error_), mounted_(std::exchange(other.mounted_, false)) {}

}  // namespace vrk::test
