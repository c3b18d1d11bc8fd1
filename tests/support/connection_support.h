// Helpers for the connection layer's tests: files in a scratch folder,
// key pairs made with the openssl command, and a logger that keeps its lines.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "logger/vrk_logger.h"
#include "support/temp_dir.h"

namespace vrk::test {

void writeFile(const std::string& path, const std::string& content, mode_t mode = 0644);

// A certificate (PEM) with its private key.
struct KeyPair {
  std::string certPem;
  std::string keyPem;
};

// A self-signed certificate for commonName, made once per name and process.
const KeyPair& selfSignedPair(const std::string& commonName);

// A logger that keeps the message of every entry, at every level.
class CapturingLogger : public logger::VrkLogger {
 public:
  void Close() override {}
  bool enabled(logger::Level) const override { return true; }
  const std::vector<std::string>& messages() const { return messages_; }

 protected:
  void write(logger::Level, const std::source_location&, std::string_view message) override {
    messages_.emplace_back(message);
  }

 private:
  std::vector<std::string> messages_;
};

}  // namespace vrk::test
