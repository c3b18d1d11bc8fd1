# vrk_library(<target> <prefix> <sources>...): a static library whose headers
# are included as "<prefix>/name.h", and only by targets that link it. Its
# include root is a folder of its own holding nothing but a link named
# <prefix> to the library's source folder, so linking is what grants access
# to a layer's headers.
function(vrk_library target prefix)
  add_library(${target} STATIC ${ARGN})
  set(root ${CMAKE_BINARY_DIR}/include/${target})
  cmake_path(GET prefix PARENT_PATH parent)
  file(MAKE_DIRECTORY ${root}/${parent})
  file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${root}/${prefix} SYMBOLIC)
  target_include_directories(${target} PUBLIC ${root})
endfunction()
