// The project codec on any answer: a Project or a ProjectList, or an error
// value. What was read is copied deeply and written back as the client
// writes it, with any bytes the server sent.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "project/codec.h"
#include "project/types.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vrk::k8s::project;
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  if (auto project = decodeProject(body)) {
    const Project copy = project->DeepCopy();
    (void)nlohmann::json(copy).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  if (auto list = decodeProjectList(body)) {
    const ProjectList copy = list->DeepCopy();
    (void)nlohmann::json(copy).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  return 0;
}
