# The shell's panic hook, kept apart from app_lib so that tests can use it
# without the framework.
add_library(app_lib_shared STATIC
  ${CMAKE_CURRENT_LIST_DIR}/panic_hook.cpp
)
target_include_directories(app_lib_shared PUBLIC "${CMAKE_SOURCE_DIR}/src")
target_link_libraries(app_lib_shared PUBLIC nk_runtime nk_shared)
