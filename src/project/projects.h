// Typed operations on the cluster-wide project collection,
// /apis/{group}/v1alpha1/projects. Option records travel as query
// parameters, except delete options, which form the request body.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "api/call_context.h"
#include "api/options.h"
#include "project/group_rest_client.h"
#include "project/types.h"
#include "util/error.h"

namespace vrk::k8s::project {

enum class PatchType { json, merge, strategicMerge, apply };

// One change of a watched collection: "ADDED", "MODIFIED", "DELETED" or
// "BOOKMARK", with the project concerned.
struct WatchEvent {
  std::string type;
  Project object;
};

// Called with each event as it arrives; returning false ends the watch.
using WatchSink = std::function<bool(const WatchEvent&)>;

class ProjectInterface {
 public:
  virtual ~ProjectInterface() = default;
  virtual Result<Project> Get(const CallContext& context, const std::string& name,
                              const GetOptions& options) const = 0;
  virtual Result<ProjectList> List(const CallContext& context, const ListOptions& options) const = 0;
  // Blocks while events arrive. An "ERROR" event ends the watch with the
  // error its Status carries.
  virtual Status Watch(const CallContext& context, const ListOptions& options,
                       const WatchSink& sink) const = 0;
  virtual Result<Project> Create(const CallContext& context, const Project& project,
                                 const CreateOptions& options) const = 0;
  virtual Result<Project> Update(const CallContext& context, const Project& project,
                                 const UpdateOptions& options) const = 0;
  virtual Status Delete(const CallContext& context, const std::string& name,
                        const DeleteOptions& options) const = 0;
  virtual Status DeleteCollection(const CallContext& context, const DeleteOptions& options,
                                  const ListOptions& listOptions) const = 0;
  virtual Result<Project> Patch(const CallContext& context, const std::string& name, PatchType type,
                                const std::string& data, const PatchOptions& options,
                                const std::vector<std::string>& subresources = {}) const = 0;
};

// The ProjectInterface of a DravixV1alpha1Client.
class projects : public ProjectInterface {
 public:
  explicit projects(GroupRestClient client) : client_(std::move(client)) {}

  Result<Project> Get(const CallContext& context, const std::string& name,
                      const GetOptions& options) const override;
  Result<ProjectList> List(const CallContext& context, const ListOptions& options) const override;
  Status Watch(const CallContext& context, const ListOptions& options, const WatchSink& sink) const override;
  Result<Project> Create(const CallContext& context, const Project& project,
                         const CreateOptions& options) const override;
  Result<Project> Update(const CallContext& context, const Project& project,
                         const UpdateOptions& options) const override;
  Status Delete(const CallContext& context, const std::string& name,
                const DeleteOptions& options) const override;
  Status DeleteCollection(const CallContext& context, const DeleteOptions& options,
                          const ListOptions& listOptions) const override;
  Result<Project> Patch(const CallContext& context, const std::string& name, PatchType type,
                        const std::string& data, const PatchOptions& options,
                        const std::vector<std::string>& subresources) const override;

 private:
  GroupRestClient client_;
};

// The content type a patch of that type is sent with.
const char* patchContentType(PatchType type);

}  // namespace vrk::k8s::project
