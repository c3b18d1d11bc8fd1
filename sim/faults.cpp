/*
 * Parses fault descriptions, keeps them in a list under a mutex, and checks requests against them.
 * Each fault carries its own counter, which decides when it strikes; match() only picks the fault,
 * and the caller acts it out.
 */
#include "kubesim/faults.h"

#include <fnmatch.h>

namespace kubesim {

using nlohmann::json;

// Optional fields are left out while they hold their empty or zero defaults.
json ApiFault::toJson() const {
  json out = {{"method", method}, {"nth", nth}, {"times", times}, {"seen", seen}};
  if (!path.empty()) out["path"] = path;
  if (!pathPrefix.empty()) out["pathPrefix"] = pathPrefix;
  if (status != 0) out["status"] = status;
  if (!reason.empty()) out["reason"] = reason;
  if (!message.empty()) out["message"] = message;
  if (body) out["body"] = *body;
  if (delay.count() > 0) out["delayMs"] = delay.count();
  return out;
}

bool Faults::isApiFault(const json& fault) {
  return fault.is_object() && (fault.contains("path") || fault.contains("pathPrefix"));
}

std::expected<ApiFault, std::string> Faults::parse(const json& fault) {
  if (!isApiFault(fault)) return std::unexpected("an API fault needs \"path\" or \"pathPrefix\"");
  // A field of the wrong type, such as a string for "nth", throws here and comes back as an error
  // text.
  try {
    ApiFault parsed;
    parsed.method = fault.value("method", "");
    parsed.path = fault.value("path", "");
    parsed.pathPrefix = fault.value("pathPrefix", "");
    parsed.nth = fault.value("nth", 1);
    parsed.times = fault.value("times", 1);
    parsed.status = fault.value("status", 0);
    parsed.reason = fault.value("reason", "");
    parsed.message = fault.value("message", "");
    if (fault.contains("body")) parsed.body = fault["body"].get<std::string>();
    // The struct's own default is the fallback, so it is defined in one place.
    parsed.contentType = fault.value("contentType", parsed.contentType);
    parsed.delay = std::chrono::milliseconds(fault.value("delayMs", 0));
    if (parsed.nth < 1 || parsed.times < 0)
      return std::unexpected("\"nth\" must be at least 1, \"times\" at least 0");
    // With neither a status nor a delay, the fault would have no effect.
    if (parsed.status == 0 && parsed.delay.count() == 0)
      return std::unexpected("an API fault needs \"status\" or \"delayMs\"");
    if (parsed.status != 0 && (parsed.status < 100 || parsed.status > 599))
      return std::unexpected("\"status\" must be an HTTP status code");
    return parsed;
  } catch (const json::exception& error) {
    return std::unexpected(std::string("bad fault: ") + error.what());
  }
}

void Faults::add(ApiFault fault) {
  std::lock_guard lock(mutex_);
  faults_.push_back(std::move(fault));
}

void Faults::clear() {
  std::lock_guard lock(mutex_);
  faults_.clear();
}

json Faults::list() const {
  std::lock_guard lock(mutex_);
  json out = json::array();
  for (const ApiFault& fault : faults_) out.push_back(fault.toJson());
  return out;
}

std::optional<ApiFault> Faults::match(const std::string& method, const std::string& path) {
  std::lock_guard lock(mutex_);
  std::optional<ApiFault> hit;
  for (ApiFault& fault : faults_) {
    if (!fault.method.empty() && fault.method != method) continue;
    // When both are set, the glob wins and the prefix is ignored.
    bool pathMatches = fault.path.empty() ? path.starts_with(fault.pathPrefix)
                                          : fnmatch(fault.path.c_str(), path.c_str(), 0) == 0;
    if (!pathMatches) continue;
    int count = ++fault.seen;
    // With nth 2 and times 3, requests 2, 3 and 4 are hit and the fifth is not.
    bool inWindow = count >= fault.nth && (fault.times == 0 || count < fault.nth + fault.times);
    // The earliest added fault wins, but the loop goes on so that later ones still count this
    // request. The hit is a copy, usable after the lock is released.
    if (inWindow && !hit) hit = fault;
  }
  return hit;
}

}  // namespace kubesim
