# nlohmann::json is header-only. The cross-build takes Debian's headers from a copy in the build
# tree: the package's own target would put all of /usr/include before MinGW's headers.
if(NOT CMAKE_CROSSCOMPILING)
  find_package(nlohmann_json 3.11 REQUIRED)
  return()
endif()

find_path(KUVO_NLOHMANN_JSON_INCLUDE nlohmann/json.hpp PATHS /usr/include NO_DEFAULT_PATH
          NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(kuvo_nlohmann_copy ${CMAKE_BINARY_DIR}/third-party/include)
file(COPY ${KUVO_NLOHMANN_JSON_INCLUDE}/nlohmann DESTINATION ${kuvo_nlohmann_copy})
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${kuvo_nlohmann_copy})
