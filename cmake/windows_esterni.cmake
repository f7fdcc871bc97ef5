# The libraries of a Windows cross build that come as sources or headers from the build
# machine: nlohmann-json (header-only) and GoogleTest (built from Debian's googletest).
# /usr/include itself is never on the search path: it holds the host's C library.
set(qoz_esterni ${CMAKE_BINARY_DIR}/esterni)
file(MAKE_DIRECTORY ${qoz_esterni})
file(CREATE_LINK /usr/include/nlohmann ${qoz_esterni}/nlohmann SYMBOLIC)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json INTERFACE ${qoz_esterni})

if(QOZ_TEST)
  set(QOZ_GOOGLETEST /usr/src/googletest CACHE PATH "GoogleTest sources")
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  # Its build defines the GTest:: names the tests link.
  add_subdirectory(${QOZ_GOOGLETEST} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endif()
