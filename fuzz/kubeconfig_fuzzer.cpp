// The kubeconfig reader on arbitrary text: parsing and selecting the current
// context must end in a configuration or an error value, whatever the file
// holds. File names in the text resolve against a folder that does not
// exist, so nothing outside it is read through a relative name.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "transport/kubeconfig.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto config = vrk::k8s::parseKubeconfig(text, "/nonexistent-vrk-fuzz/kubeconfig");
  if (config) (void)vrk::k8s::restConfigFor(*config);
  return 0;
}
