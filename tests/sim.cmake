# --- kubesim API server: the test fixture and its tests ---
add_library(kubesim_fixture STATIC support/kubesim_process.cpp)
target_include_directories(kubesim_fixture PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(kubesim_fixture PUBLIC vrk_common nlohmann_json::nlohmann_json PRIVATE CURL::libcurl)
target_compile_definitions(kubesim_fixture PRIVATE KUBESIM_PATH="$<TARGET_FILE:kubesim>"
                           VRK_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
add_dependencies(kubesim_fixture kubesim)

vrk_test(kubesim_kubectl_test SOURCES kubesim_kubectl_test.cpp LIBS kubesim_fixture)
# --- end of the kubesim API server block ---
