# Cluster operations against kubesim (needs the tests' support targets).
vrk_bench(k8s_ops_bench SOURCES k8s_ops_bench.cpp LIBS vrk_sim_client_support)
target_include_directories(k8s_ops_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests)
