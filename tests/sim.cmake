# --- kubesim API server: the test fixture and its tests ---
add_library(kubesim_fixture STATIC support/kubesim_process.cpp)
target_include_directories(kubesim_fixture PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(kubesim_fixture PUBLIC vrk_test_support vrk_util nlohmann_json::nlohmann_json
                      PRIVATE CURL::libcurl)
target_compile_definitions(kubesim_fixture PRIVATE KUBESIM_PATH="$<TARGET_FILE:kubesim>"
                           VRK_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
add_dependencies(kubesim_fixture kubesim)

vrk_test(kubesim_kubectl_test SOURCES kubesim_kubectl_test.cpp LIBS kubesim_fixture)
vrk_test(kubesim_api_errors_test SOURCES kubesim_api_errors_test.cpp LIBS kubesim_fixture)
vrk_test(kubesim_controllers_test SOURCES kubesim_controllers_test.cpp LIBS kubesim_fixture)
vrk_test(kubesim_faults_test SOURCES kubesim_faults_test.cpp LIBS kubesim_fixture)
vrk_test(kubesim_discovery_test SOURCES kubesim_discovery_test.cpp LIBS kubesim_fixture)
vrk_test(kubesim_state_test SOURCES kubesim_state_test.cpp LIBS kubesim_fixture CURL::libcurl)
vrk_test(kubesim_selectors_test SOURCES kubesim_selectors_test.cpp LIBS kubesim_server)
vrk_test(kubesim_rbac_test SOURCES kubesim_rbac_test.cpp LIBS kubesim_server)
vrk_test(kubesim_access_test SOURCES kubesim_access_test.cpp kubesim_leases_test.cpp LIBS kubesim_fixture)
# --- end of the kubesim API server block ---

# kubesim runtime: the simulated kubelet, container runtime, logs and exec.
vrk_test(kubesim_runtime_test
  SOURCES kubesim_runtime_pod_test.cpp kubesim_runtime_websocket_frame_test.cpp
          kubesim_runtime_exec_request_test.cpp kubesim_runtime_pod_status_test.cpp
          kubesim_runtime_faults_test.cpp kubesim_runtime_container_env_test.cpp
          kubesim_runtime_image_catalog_test.cpp kubesim_runtime_pod_runner_test.cpp
  LIBS kubesim_runtime)
vrk_test(kubesim_runtime_kubectl_test
  SOURCES kubesim_runtime_exec_test.cpp kubesim_runtime_log_test.cpp kubesim_runtime_worker_test.cpp
          kubesim_runtime_websocket_test.cpp
  LIBS kubesim_fixture kubesim_runtime)
