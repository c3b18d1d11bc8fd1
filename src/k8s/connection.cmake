# Connection layer of the cluster access: configuration (kubeconfig,
# in-cluster), credentials and the libcurl REST client.
add_library(vrk_k8s_connection
  ${CMAKE_CURRENT_LIST_DIR}/auth_provider.cpp
  ${CMAKE_CURRENT_LIST_DIR}/base64.cpp
  ${CMAKE_CURRENT_LIST_DIR}/curl_rest_client.cpp
  ${CMAKE_CURRENT_LIST_DIR}/curl_transfer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/exec_credential.cpp
  ${CMAKE_CURRENT_LIST_DIR}/in_cluster.cpp
  ${CMAKE_CURRENT_LIST_DIR}/json_body.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kubeconfig.cpp
  ${CMAKE_CURRENT_LIST_DIR}/oidc_provider.cpp
  ${CMAKE_CURRENT_LIST_DIR}/quote.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rate_limiter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/read_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/response_error.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rest_config.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tls_material.cpp
  ${CMAKE_CURRENT_LIST_DIR}/token_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/transport_error.cpp
  ${CMAKE_CURRENT_LIST_DIR}/url_escape.cpp
)
target_link_libraries(vrk_k8s_connection
  PUBLIC vrk_common vrk_logger
  PRIVATE CURL::libcurl OpenSSL::SSL OpenSSL::Crypto nlohmann_json::nlohmann_json ${VRK_YAML_TARGET} fmt::fmt)
target_compile_definitions(vrk_k8s_connection PRIVATE VRK_VERSION="${PROJECT_VERSION}")
