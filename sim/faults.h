// Faults injected into the API: the Nth request that matches a method and a
// path fails with a Status, or with a body that is not JSON, or is answered
// late. They come from the scenario or from the admin endpoint at run time.
#pragma once

#include <chrono>
#include <expected>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace kubesim {

struct ApiFault {
  std::string method;               // empty: any method
  std::string path;                 // glob over the request path ('*' crosses '/'); empty: use pathPrefix
  std::string pathPrefix;           // empty: use path
  int nth = 1;                      // the first matching request that is hit, counting from 1
  int times = 1;                    // how many matching requests in a row are hit; 0: all from nth on
  int status = 0;                   // 0: no failure (only the delay)
  std::string reason;               // Status reason; by default the usual one for the code
  std::string message;              // Status message
  std::optional<std::string> body;  // a raw body instead of a Status
  std::string contentType = "text/plain; charset=utf-8";
  std::chrono::milliseconds delay{0};
  int seen = 0;  // matching requests so far

  nlohmann::json toJson() const;
};

class Faults {
 public:
  // True when the JSON describes an API fault (it names a path), whether or
  // not it is valid; other faults belong to the runtime.
  static bool isApiFault(const nlohmann::json& fault);
  static std::expected<ApiFault, std::string> parse(const nlohmann::json& fault);

  void add(ApiFault fault);
  void clear();
  nlohmann::json list() const;
  // Counts this request against every fault and returns the one to act out.
  std::optional<ApiFault> match(const std::string& method, const std::string& path);

 private:
  mutable std::mutex mutex_;
  std::vector<ApiFault> faults_;
};

}  // namespace kubesim
