# The desktop module, libvorda-desktop.so: the shell layer on GTK 3 + WebKitGTK 4.1 and the
# built page, embedded. `vorda` loads it at the desktop start only (src/app/start_modes.h);
# the module takes every core function from `vorda`, so it links no core of its own.
#
#   src/desktop/*.cpp (any depth)  the shell layer (also linked into test_desktop)
#   src/desktop/module/*.cpp       the module's entry (the desktop start)
#   src/desktop/embed/             the build step that embeds the page
pkg_check_modules(DESKTOP REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1 gio-unix-2.0)

set(VORDA_DESKTOP_DIR ${CMAKE_SOURCE_DIR}/src/desktop)

# ---- the page: `vite build` of ui/ into the build tree, whenever a page source changed ----
set(VORDA_UI_DIR ${CMAKE_SOURCE_DIR}/ui)
set(VORDA_PAGE_DIR ${CMAKE_BINARY_DIR}/page)
if(NOT EXISTS ${VORDA_UI_DIR}/node_modules/.bin/vite)
  message(FATAL_ERROR "The page's npm packages are missing (ui/node_modules): run scripts/setup, "
                      "which `make build`, `make run` and `make test` call first.")
endif()
file(GLOB_RECURSE VORDA_PAGE_INPUTS CONFIGURE_DEPENDS
  ${VORDA_UI_DIR}/src/* ${VORDA_UI_DIR}/public/* ${VORDA_UI_DIR}/brand/*)
list(FILTER VORDA_PAGE_INPUTS EXCLUDE REGEX "/ui/src/test/|\\.test\\.[jt]sx?$")
list(APPEND VORDA_PAGE_INPUTS
  ${VORDA_UI_DIR}/index.html ${VORDA_UI_DIR}/vite.config.ts ${VORDA_UI_DIR}/tsconfig.json
  ${VORDA_UI_DIR}/package.json ${VORDA_UI_DIR}/package-lock.json ${CMAKE_SOURCE_DIR}/config/app.json)
set(VORDA_PAGE_STAMP ${CMAKE_BINARY_DIR}/page.stamp)
add_custom_command(
  OUTPUT ${VORDA_PAGE_STAMP}
  COMMAND ${VORDA_UI_DIR}/node_modules/.bin/vite build --logLevel warn --outDir ${VORDA_PAGE_DIR} --emptyOutDir
  COMMAND ${CMAKE_COMMAND} -E touch ${VORDA_PAGE_STAMP}
  WORKING_DIRECTORY ${VORDA_UI_DIR}
  DEPENDS ${VORDA_PAGE_INPUTS}
  COMMENT "Building the page into ${VORDA_PAGE_DIR}"
  VERBATIM)
add_custom_target(vorda_page DEPENDS ${VORDA_PAGE_STAMP})

# ---- embedding: the built page, Brotli-compressed, as a generated source ----
add_executable(vorda_embed_page ${VORDA_DESKTOP_DIR}/embed/embed_page.cpp)
target_link_libraries(vorda_embed_page PRIVATE PkgConfig::BROTLI)
set(VORDA_EMBEDDED_PAGE ${CMAKE_BINARY_DIR}/generated/embedded_page.cpp)
add_custom_command(
  OUTPUT ${VORDA_EMBEDDED_PAGE}
  COMMAND vorda_embed_page ${VORDA_PAGE_DIR} ${VORDA_EMBEDDED_PAGE}
  DEPENDS ${VORDA_PAGE_STAMP} vorda_embed_page
  COMMENT "Embedding the page from ${VORDA_PAGE_DIR}"
  VERBATIM)
add_library(vorda_embedded_page OBJECT ${VORDA_EMBEDDED_PAGE})
set_target_properties(vorda_embedded_page PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_link_libraries(vorda_embedded_page PUBLIC vorda_headers)

# ---- the shell layer: objects used by the module and by the desktop tests ----
file(GLOB_RECURSE VORDA_DESKTOP_SOURCES CONFIGURE_DEPENDS ${VORDA_DESKTOP_DIR}/*.cpp)
list(FILTER VORDA_DESKTOP_SOURCES EXCLUDE REGEX "/src/desktop/(embed|module)/")
add_library(vorda_desktop OBJECT ${VORDA_DESKTOP_SOURCES})
set_target_properties(vorda_desktop PROPERTIES POSITION_INDEPENDENT_CODE ON)
# The core's own shared libraries too: `vorda` need not load those the core does not use.
target_link_libraries(vorda_desktop PUBLIC vorda_headers ${VORDA_CORE_LIBRARIES} PkgConfig::DESKTOP)
# The one file-asset scheme, the configuration's, which the page builds its addresses with.
string(JSON VORDA_ASSET_SCHEME GET "${VORDA_APP_JSON_FOR_VERSION}" security assetProtocol scheme)
target_compile_definitions(vorda_desktop PRIVATE VORDA_ASSET_SCHEME="${VORDA_ASSET_SCHEME}")

# ---- the module ----
file(GLOB VORDA_DESKTOP_MODULE_SOURCES CONFIGURE_DEPENDS ${VORDA_DESKTOP_DIR}/module/*.cpp)
add_library(vorda-desktop MODULE ${VORDA_DESKTOP_MODULE_SOURCES})
target_link_libraries(vorda-desktop PRIVATE vorda_desktop vorda_embedded_page)
# Beside `vorda`, where the desktop start looks for it.
set_target_properties(vorda-desktop PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
add_dependencies(vorda vorda-desktop)

# The desktop tests use the shell layer directly, with page tables of their own or the built
# page; the window test starts the real `vorda`, which loads the module.
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _vorda_link_desktop_tests)
function(_vorda_link_desktop_tests)
  if(TARGET test_desktop)
    pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
    target_link_libraries(test_desktop PRIVATE vorda_desktop vorda_embedded_page PkgConfig::X11)
    add_dependencies(test_desktop vorda-desktop)
    # GTK's flags (-pthread) differ from the shared precompiled header's: it has one of its own.
    target_precompile_headers(test_desktop PRIVATE ${VORDA_PCH_HEADERS} <gtest/gtest.h> <gmock/gmock.h>)
  endif()
endfunction()
