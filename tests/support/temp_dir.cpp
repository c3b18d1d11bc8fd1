/*
 * Makes a uniquely named folder with mkdtemp and deletes it recursively on destruction or when a
 * move assignment replaces it. An empty path_ marks an object that owns nothing, so the destructor
 * of a moved-from object leaves the folder to its new owner.
 */
#include "support/temp_dir.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace vrk::test {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vrk-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) {
    throw std::runtime_error("cannot make a folder like " + pattern + ": " + std::strerror(errno));
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  remove();
}

TempDir::TempDir(TempDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}

TempDir& TempDir::operator=(TempDir&& other) noexcept {
  if (this != &other) {
    remove();
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

void TempDir::remove() {
  if (path_.empty()) return;
  // The destructor and the noexcept move assignment call this, so an error must not leave as an
  // exception, which would end the process.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
  path_.clear();
}

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();  // a read error (a process gone from /proc) ends the text
  return text.str();
}

}  // namespace vrk::test
