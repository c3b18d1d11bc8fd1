vrk_test(cli_test
  SOURCES command_test.cpp flag_set_test.cpp quote_test.cpp suggestions_test.cpp
  LIBS vrk_cli)

vrk_test(vrkctl_test
  SOURCES command_tree_test.cpp entry_point_test.cpp get_logger_test.cpp
  LIBS vrk_cmd fmt::fmt kubesim_fixture)
# The entry point is checked by running the real binary.
target_compile_definitions(vrkctl_test PRIVATE VRKCTL_PATH="$<TARGET_FILE:vrkctl>")
add_dependencies(vrkctl_test vrkctl)

# The tests' own account of a folder's tree, which judges copies and
# restored claims without the tool's listing code.
add_library(vrk_claim_snapshot_support STATIC support/claim_snapshot.cpp)
target_include_directories(vrk_claim_snapshot_support PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(vrk_claim_snapshot_support PUBLIC vrk_util PRIVATE OpenSSL::Crypto)

vrk_test(claim_snapshot_test SOURCES claim_snapshot_test.cpp LIBS vrk_claim_snapshot_support)

# vrkctl end to end: the built binary against the simulator's sample
# platform, with the real kubectl and tar, as root and as the users of
# scripts/test-users.sh.
add_library(vrkctl_platform_support STATIC support/vrkctl_platform.cpp support/new_session.cpp)
target_include_directories(vrkctl_platform_support PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(vrkctl_platform_support PUBLIC vrk_claim_snapshot_support kubesim_fixture GTest::gtest)
target_compile_definitions(vrkctl_platform_support PRIVATE VRKCTL_PATH="$<TARGET_FILE:vrkctl>")
add_dependencies(vrkctl_platform_support vrkctl)

vrk_test(vrkctl_e2e_test
  SOURCES vrkctl_e2e_test.cpp
  LIBS vrkctl_platform_support vrk_util)
vrk_test(vrkctl_faults_test
  SOURCES vrkctl_faults_test.cpp
  LIBS vrkctl_platform_support)
vrk_test(vrkctl_claims_test
  SOURCES vrkctl_claims_test.cpp
  LIBS vrkctl_platform_support)
# The runs pause waitingDelay (5 s) between polls, as in production.
set_tests_properties(vrkctl_e2e_test vrkctl_faults_test vrkctl_claims_test PROPERTIES TIMEOUT 1200)
# The runs as the accounts of the shipped roles, against the simulator's RBAC.
vrk_test(vrkctl_access_test
  SOURCES vrkctl_access_test.cpp
  LIBS vrkctl_platform_support vrk_sim_client_support vrk_run)
set_tests_properties(vrkctl_access_test PROPERTIES TIMEOUT 1200)
