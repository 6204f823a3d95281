# The command table over the linked modules, and the command access list built
# from it; kept apart from app_lib so that their tests run without GTK.
add_library(app_lib_commands STATIC
  ${CMAKE_CURRENT_LIST_DIR}/commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/modules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shell_module.cpp
  ${CMAKE_CURRENT_LIST_DIR}/acl.cpp
)
target_include_directories(app_lib_commands PUBLIC "${CMAKE_SOURCE_DIR}/src" "${NLOHMANN_JSON_INCLUDE}")
get_property(nk_module_targets GLOBAL PROPERTY NK_MODULE_TARGETS)
# The access list builds its refusal with the framework's text.
target_link_libraries(app_lib_commands PUBLIC nk_runtime nk_shared nk_framework app_lib_config ${nk_module_targets})
# The access list's tests name it by its old target.
add_library(app_lib_acl ALIAS app_lib_commands)
