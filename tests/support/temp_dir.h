// A scratch folder for one test or suite, and reading a file whole.
#pragma once

#include <filesystem>
#include <string>

namespace vrk::test {

// A fresh folder under the system's temporary folder (TMPDIR), removed with
// all its content when the object goes. Throws std::runtime_error when it
// cannot be made.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(TempDir&& other) noexcept;
  TempDir& operator=(TempDir&& other) noexcept;
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The path of name inside the folder, as text (most callers pass it on).
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  void remove();

  std::filesystem::path path_;
};

// The whole content of the file at path; empty when it cannot be read.
std::string readText(const std::string& path);

}  // namespace vrk::test
