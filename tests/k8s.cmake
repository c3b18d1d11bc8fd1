# Cluster access: the connection layer's tests and those of the operations.
include(k8s_connection.cmake OPTIONAL)

vrk_test(k8s_objects_test
  SOURCES objects_test.cpp selection_test.cpp api_path_test.cpp poll_test.cpp project_types_test.cpp
  LIBS vrk_k8s)
