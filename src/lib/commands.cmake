# The command dispatcher and the command access list, kept apart from app_lib
# so that their tests run without GTK: they need only the framework's headers.
add_library(app_lib_acl STATIC ${CMAKE_CURRENT_LIST_DIR}/acl.cpp)
target_include_directories(app_lib_acl PUBLIC "${CMAKE_SOURCE_DIR}/src" "${NLOHMANN_JSON_INCLUDE}")
target_link_libraries(app_lib_acl PUBLIC nk_runtime)

add_library(app_lib_commands STATIC
  ${CMAKE_CURRENT_LIST_DIR}/commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commands_args.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commands_bodies.cpp
)
target_include_directories(app_lib_commands PUBLIC "${CMAKE_SOURCE_DIR}/src" "${NLOHMANN_JSON_INCLUDE}")
target_link_libraries(app_lib_commands PUBLIC nk_runtime)
foreach(module app_compositing)
  if(TARGET ${module})
    target_link_libraries(app_lib_commands PUBLIC ${module})
  endif()
endforeach()
if(TARGET app_audio_proxy)
  target_link_libraries(app_lib_commands PUBLIC app_audio_proxy)
  target_compile_definitions(app_lib_commands PUBLIC NK_HAVE_AUDIO_PROXY)
endif()
