# The desktop shell layer (GTK 3 + WebKitGTK 4.1) and the embedded page, linked into `vorda`.
pkg_check_modules(DESKTOP REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)

set(VORDA_DESKTOP_DIR ${CMAKE_SOURCE_DIR}/src/platform/desktop)
set(VORDA_UI_DIST ${CMAKE_SOURCE_DIR}/ui/dist CACHE PATH "The built page embedded into vorda")

# Build step: compress ui/dist with Brotli into a generated source. It runs at every build
# and rewrites its output only when the page changed.
add_executable(vorda_embed_page ${VORDA_DESKTOP_DIR}/embed/embed_page.cpp)
target_link_libraries(vorda_embed_page PRIVATE PkgConfig::BROTLI)
set(VORDA_EMBEDDED_PAGE ${CMAKE_BINARY_DIR}/generated/embedded_page.cpp)
add_custom_target(vorda_embedded_page_source
  COMMAND vorda_embed_page ${VORDA_UI_DIST} ${VORDA_EMBEDDED_PAGE}
  BYPRODUCTS ${VORDA_EMBEDDED_PAGE}
  COMMENT "Embedding the page from ${VORDA_UI_DIST}"
  VERBATIM)

file(GLOB VORDA_DESKTOP_SOURCES CONFIGURE_DEPENDS ${VORDA_DESKTOP_DIR}/*.cpp)
add_library(vorda_desktop STATIC ${VORDA_DESKTOP_SOURCES})
target_link_libraries(vorda_desktop PUBLIC vorda_core PkgConfig::DESKTOP)

add_library(vorda_page STATIC ${VORDA_EMBEDDED_PAGE})
add_dependencies(vorda_page vorda_embedded_page_source)
target_link_libraries(vorda_page PUBLIC vorda_desktop)

target_link_libraries(vorda PRIVATE vorda_desktop vorda_page)
target_compile_definitions(vorda PRIVATE VORDA_WITH_DESKTOP=1)

# The desktop tests use the shell layer directly (their own page tables, not the built page).
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _vorda_link_desktop_tests)
function(_vorda_link_desktop_tests)
  if(TARGET test_desktop)
    pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
    target_link_libraries(test_desktop PRIVATE vorda_desktop PkgConfig::X11)
  endif()
endfunction()
