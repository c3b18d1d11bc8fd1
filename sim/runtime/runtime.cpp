// Placeholder so the API server links while the runtime is being written.
#include "runtime/runtime.h"

namespace kubesim {
namespace {

class IdleRuntime final : public Runtime {
 public:
  void startPod(const nlohmann::json&) override {}
  void stopPod(const std::string&, const std::string&) override {}
  void serveLog(TlsStream&, const HttpRequest&, const std::string&, const std::string&, const std::string&,
                bool) override {}
  void serveExec(TlsStream&, const HttpRequest&, const std::string&, const std::string&) override {}
  bool addFault(const nlohmann::json&) override { return false; }
};

}  // namespace

std::unique_ptr<Runtime> Runtime::create(ClusterView&, const std::filesystem::path&, const YAML::Node&) {
  return std::make_unique<IdleRuntime>();
}

}  // namespace kubesim
