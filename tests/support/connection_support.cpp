/*
 * Key pairs come from one openssl run per name, whose PEM files are read back into a process-wide
 * map.
 */
#include "support/connection_support.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>

namespace vrk::test {

void writeFile(const std::string& path, const std::string& content, mode_t mode) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) throw std::runtime_error("cannot write " + path);
  }
  // Set after the stream is closed, because ofstream creates files under the umask and an existing
  // file keeps its old mode.
  chmod(path.c_str(), mode);
}

const KeyPair& selfSignedPair(const std::string& commonName) {
  static std::mutex mutex;
  static std::map<std::string, KeyPair> made;
  // Held through the openssl run, so that two threads asking for one name make one pair. The
  // returned reference stays valid, as map nodes do not move and entries are not erased.
  std::lock_guard lock(mutex);
  if (auto found = made.find(commonName); found != made.end()) return found->second;
  TempDir dir;
  const std::string key = dir / "key.pem";
  const std::string cert = dir / "cert.pem";
  const std::string command =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
      "-subj /CN=" +
      commonName + " -keyout " + key + " -out " + cert + " 2>/dev/null";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl req failed");
  return made.emplace(commonName, KeyPair{readText(cert), readText(key)}).first->second;
}

}  // namespace vrk::test
