# Volume copies: a 512 MiB claim through the backup and restore drivers,
# beside the bare kubectl exec | tar pipes, on kubesim.
add_executable(volume_bench volume_bench.cpp)
target_link_libraries(volume_bench PRIVATE vrk_volume vrk_sim_client_support vrk_connection_test_support)
target_include_directories(volume_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests)
