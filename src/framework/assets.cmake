# The embedded-file lookup and the page server's path and type rules. Kept out
# of nk_framework so the generated table and its tests link without GTK.
add_library(nk_assets STATIC ${CMAKE_CURRENT_LIST_DIR}/assets.cpp)
target_include_directories(nk_assets PUBLIC "${CMAKE_SOURCE_DIR}/src" "${NLOHMANN_JSON_INCLUDE}")
# framework.hpp pulls in the runtime's headers, whose Asio parts are compiled there.
target_link_libraries(nk_assets PUBLIC nk_runtime PkgConfig::BROTLIDEC)
