# Volume transfer: the command runner, the copy commands, the transfer pod
# and the drivers; the sim tests run the real kubectl and tar.
vrk_test(volume_test
  SOURCES shell_quote_test.cpp copy_commands_test.cpp transfer_pod_manifest_test.cpp pods_to_kill_test.cpp
          staged_backup_test.cpp process_runner_test.cpp tree_listing_test.cpp
          copy_verification_test.cpp content_digests_test.cpp listing_reader_test.cpp listing_summary_test.cpp listing_difference_test.cpp
          interrupt_guard_test.cpp program_path_test.cpp host_readiness_test.cpp backup_manifest_test.cpp
          copy_progress_test.cpp file_lock_test.cpp backup_path_lock_test.cpp lost_attributes_test.cpp
          release_before_exit_test.cpp digest_shares_test.cpp private_file_test.cpp
  LIBS vrk_volume vrk_connection_test_support kubesim_fixture)

vrk_test(volume_sim_test
  SOURCES volume_sim_test.cpp
  LIBS vrk_volume vrk_sim_client_support vrk_connection_test_support vrk_claim_snapshot_support)

# Runs: the worker pod and the scratch volume against the simulator.
vrk_test(run_sim_test
  SOURCES run_sim_test.cpp run_manifest_test.cpp namespace_claims_test.cpp
  LIBS vrk_run vrk_sim_client_support vrk_connection_test_support)

# Runs: what a run needs of its account and when its lease holds.
vrk_test(run_test
  SOURCES lease_expiry_test.cpp run_permissions_test.cpp shipped_roles_test.cpp
  LIBS vrk_run)
