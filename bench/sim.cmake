# kubesim API server: start-up and request cost.
vrk_bench(kubesim_bench SOURCES kubesim_bench.cpp LIBS kubesim_fixture)
# kubesim runtime: a 256 MiB tar stream through kubectl exec, both directions, beside local tar pipes.
vrk_bench(sim_exec_bench SOURCES sim_exec_bench.cpp LIBS kubesim_fixture kubesim_runtime)
target_include_directories(sim_exec_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_compile_definitions(sim_exec_bench PRIVATE VRK_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
