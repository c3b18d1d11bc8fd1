// File systems a test mounts for itself, in a mount namespace of the test
// process's own that nothing outside sees. Mounting needs CAP_SYS_ADMIN: a
// mount that cannot be made says why, for the test to skip.
#pragma once

#include <filesystem>

namespace vrk::test {

// A mount at a folder for the life of the object.
class TestMount {
 public:
  // A file system of 1 MiB at the folder, made first if missing: a disk
  // that fills up.
  static TestMount smallDisk(const std::filesystem::path& at);
  // A file system at the folder, made first if missing, that holds no
  // extended attributes and no ACLs (ramfs): setting one fails with
  // EOPNOTSUPP.
  static TestMount withoutAttributes(const std::filesystem::path& at);
  // The folder mounted over itself read-only, as a mounted archive or a
  // read-only snapshot is: what it holds stays readable, nothing can be
  // written.
  static TestMount readOnly(const std::filesystem::path& at);

  ~TestMount();
  TestMount(TestMount&& other) noexcept;
  TestMount& operator=(TestMount&&) = delete;
  TestMount(const TestMount&) = delete;
  TestMount& operator=(const TestMount&) = delete;

  // 0 once mounted, otherwise why not (an errno value).
  int error() const { return error_; }

 private:
  explicit TestMount(std::filesystem::path at) : at_(std::move(at)) {}

  std::filesystem::path at_;
  int error_ = 0;
  bool mounted_ = false;
};

}  // namespace vrk::test
