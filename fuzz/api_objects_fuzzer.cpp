// The readers of the API objects the tool decodes from the server's answers:
// any body ends in an object or an error value, never an exception or a
// crash. A Scale that was read is written back, as the scale update does.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "api/json_fields.h"
#include "api/objects.h"

namespace {

template <class T>
void decodeBoth(std::string_view body) {
  (void)vrk::k8s::decodeJson<T>(body, "object");
  (void)vrk::k8s::decodeItems<T>(body, "object");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vrk::k8s;
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  decodeBoth<Pod>(body);
  decodeBoth<PersistentVolumeClaim>(body);
  decodeBoth<Deployment>(body);
  decodeBoth<Namespace>(body);
  decodeBoth<Secret>(body);
  decodeBoth<CronJob>(body);
  if (auto scale = decodeJson<Scale>(body, "Scale")) (void)nlohmann::json(*scale).dump();
  return 0;
}
