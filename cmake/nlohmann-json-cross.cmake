# nlohmann::json for the Windows cross build. The library is header-only, so the host's headers serve, but
# find_package looks only inside the mingw sysroot there and the host's package would put all of
# /usr/include on the cross compiler's path. Instead: a config package in the build tree whose target sees
# the nlohmann/ header folder alone.
set(ORVANE_NLOHMANN_JSON_HEADERS /usr/include/nlohmann CACHE PATH "nlohmann::json headers for the cross build")
set(ORVANE_NLOHMANN_JSON_VERSION_FILE /usr/share/cmake/nlohmann_json/nlohmann_jsonConfigVersion.cmake
    CACHE FILEPATH "nlohmann::json's package version file")

set(_orvane_json_root ${CMAKE_BINARY_DIR}/cross-packages/nlohmann_json)
file(MAKE_DIRECTORY ${_orvane_json_root}/include)
file(CREATE_LINK ${ORVANE_NLOHMANN_JSON_HEADERS} ${_orvane_json_root}/include/nlohmann SYMBOLIC)
file(WRITE ${_orvane_json_root}/nlohmann_jsonConfigVersion.cmake
     "include(\"${ORVANE_NLOHMANN_JSON_VERSION_FILE}\")\n")
file(WRITE ${_orvane_json_root}/nlohmann_jsonConfig.cmake
     "if(NOT TARGET nlohmann_json::nlohmann_json)\n"
     "  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)\n"
     "  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES\n"
     "    INTERFACE_INCLUDE_DIRECTORIES \"${_orvane_json_root}/include\")\n"
     "endif()\n")
set(nlohmann_json_DIR ${_orvane_json_root} CACHE PATH "" FORCE)
unset(_orvane_json_root)
