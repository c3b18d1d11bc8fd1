# Cluster access: the connection layer's tests and those of the operations.
include(k8s_connection.cmake)

vrk_test(k8s_objects_test
  SOURCES objects_test.cpp selection_test.cpp api_path_test.cpp poll_test.cpp project_types_test.cpp
          access_review_test.cpp utc_time_test.cpp
  LIBS vrk_k8s)

# Operations against kubesim: each suite starts its own server.
add_library(vrk_sim_client_support STATIC support/sim_client.cpp)
target_link_libraries(vrk_sim_client_support PUBLIC vrk_k8s kubesim_fixture GTest::gtest)
target_compile_definitions(vrk_sim_client_support PRIVATE VRK_SOURCE_DIR="${CMAKE_SOURCE_DIR}")

vrk_test(k8s_operations_test
  SOURCES resource_operations_test.cpp waits_test.cpp pod_logs_test.cpp project_test.cpp vanished_server_test.cpp
  LIBS vrk_sim_client_support vrk_connection_test_support)
