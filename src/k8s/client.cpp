/*
 * Builds the run's client from a connection configuration. New finds the configuration, newClient
 * makes both API clients from it, and separateConnection repeats that from the configuration the
 * client keeps.
 */
#include "k8s/client.h"

#include "logger/vrk_logger.h"
#include "transport/curl_rest_client.h"
#include "transport/rest_config.h"

namespace vrk::k8s {

Result<Client> New() {
  auto logger = logger::New();
  if (!logger) return std::unexpected(logger.error());
  auto config = getConfig(*logger);
  if (!config) return std::unexpected(config.error());
  return newClient(*config);
}

Result<Client> newClient(const RestConfig& config) {
  auto builtIn = newRestClient(config);
  if (!builtIn) return std::unexpected(builtIn.error());
  auto projectClient = project::Clientset::NewForConfig(config);
  if (!projectClient) return std::unexpected(projectClient.error());
  return Client{BuiltInClientset(std::move(*builtIn)),
                std::move(*projectClient),
                Background(),
                config.kubeconfigFile,
                config.host,
                config.contextName,
                sleepFor,
                std::make_shared<const RestConfig>(config)};
}

Result<Client> separateConnection(const Client& client) {
  // A Client put together without newClient may hold no configuration, as the field is null by
  // default.
  if (!client.config) return fail("the client has no configuration to connect again with");
  auto copy = newClient(*client.config);
  if (!copy) return copy;
  // newClient sets sleepFor, so a pause put in by a test has to be carried over.
  copy->pause = client.pause;
  return copy;
}

}  // namespace vrk::k8s
