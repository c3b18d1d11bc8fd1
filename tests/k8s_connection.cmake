# Tests of the cluster connection layer (src/transport).
add_library(vrk_connection_test_support STATIC support/connection_support.cpp support/local_http_server.cpp)
target_include_directories(vrk_connection_test_support PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(vrk_connection_test_support PUBLIC vrk_logger vrk_test_support Boost::headers
                      Threads::Threads)

vrk_test(k8s_connection_test
  SOURCES kubeconfig_test.cpp replace_file_test.cpp rest_config_test.cpp exec_credential_test.cpp response_error_test.cpp transport_error_test.cpp k8s_encoding_test.cpp token_file_test.cpp rate_limiter_test.cpp oidc_provider_test.cpp curl_transfer_test.cpp
  LIBS vrk_transport vrk_connection_test_support)
target_link_libraries(k8s_connection_test PRIVATE CURL::libcurl OpenSSL::Crypto)

# Against the cluster simulator over TLS (kubesim_fixture comes from sim.cmake).
vrk_test(curl_rest_client_test
  SOURCES curl_rest_client_test.cpp
  LIBS vrk_transport vrk_connection_test_support kubesim_fixture CURL::libcurl)
