/*
 * Appends requests as JSON lines to a file that open must first set up; until then records are
 * dropped. One mutex guards the file handle, so lines from concurrent requests do not mix.
 */
#include "kubesim/request_log.h"

#include <nlohmann/json.hpp>

#include "kubesim/store.h"

namespace kubesim {

RequestLog::~RequestLog() {
  if (file_) std::fclose(file_);
}

vrk::Status RequestLog::open(const std::filesystem::path& path) {
  std::lock_guard lock(mutex_);
  file_ = std::fopen(path.c_str(), "a");
  if (!file_) return vrk::fail("cannot open " + path.string());
  return {};
}

void RequestLog::append(const RequestRecord& record) {
  nlohmann::json line = {{"time", timestampNow()}, {"method", record.method}, {"path", record.path},
                         {"query", record.query},  {"status", record.status}, {"user", record.user}};
  // Request text may hold invalid UTF-8, on which a strict dump would throw; replace writes U+FFFD
  // instead.
  std::string text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  std::lock_guard lock(mutex_);
  if (!file_) return;
  std::fwrite(text.data(), 1, text.size(), file_);
  // Flushed so that a reader sees the line at once.
  std::fflush(file_);
}

}  // namespace kubesim
