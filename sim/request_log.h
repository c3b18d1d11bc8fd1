// The request log: one JSON line per request in the state directory, for
// tests to see what clients asked. It holds no headers or bodies, so no
// credentials reach it.
#pragma once

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>

#include "util/error.h"

namespace kubesim {

struct RequestRecord {
  std::string method;
  std::string path;
  std::string query;
  int status = 0;
  std::string user;
};

class RequestLog {
 public:
  RequestLog() = default;
  ~RequestLog();
  RequestLog(const RequestLog&) = delete;
  RequestLog& operator=(const RequestLog&) = delete;

  vrk::Status open(const std::filesystem::path& path);
  void append(const RequestRecord& record);

 private:
  std::mutex mutex_;
  std::FILE* file_ = nullptr;
};

}  // namespace kubesim
