# The generated application configuration, the context builder with the
# embedded-file table, and the two script-only plugins (endpoint map, sandbox
# bootstrap). Framework headers only: no GTK, so tests link it alone.
set(nk_config_source "${NK_GENERATED_DIR}/app_config_data.cpp")
add_custom_command(OUTPUT "${nk_config_source}"
  COMMAND gen_config --app "${CMAKE_SOURCE_DIR}/config/app.json" --endpoints "${NK_ENDPOINTS_FILE}"
          --out "${nk_config_source}"
  DEPENDS gen_config "${CMAKE_SOURCE_DIR}/config/app.json" "${CMAKE_SOURCE_DIR}/config/updater.pub"
          "${NK_ENDPOINTS_FILE}"
  COMMENT "Generating the application configuration"
  VERBATIM)

add_library(app_lib_config STATIC
  ${CMAKE_CURRENT_LIST_DIR}/app_config.cpp
  ${CMAKE_CURRENT_LIST_DIR}/endpoints.cpp
  "${nk_config_source}"
)
# The configured test programs link a configuration of their own in its place: it must
# stay an object of its own in the archive, not part of a unit with the code beside it.
set_source_files_properties("${nk_config_source}" PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
target_include_directories(app_lib_config PUBLIC "${CMAKE_SOURCE_DIR}/src" "${NLOHMANN_JSON_INCLUDE}")
target_link_libraries(app_lib_config PUBLIC nk_assets nk_embedded_assets)
