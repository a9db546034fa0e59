# The tests' own X clients: one that holds the focus and logs what it receives, and a GTK
# window with a text entry for the accessibility caret lookup.
add_executable(xclient_focus ${CMAKE_CURRENT_LIST_DIR}/focus_client.cpp)
target_link_libraries(xclient_focus PRIVATE PkgConfig::XLIBS)
set_target_properties(xclient_focus PROPERTIES OUTPUT_NAME focus_client RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/xclients)

pkg_check_modules(XCLIENT_GTK REQUIRED IMPORTED_TARGET gtk+-3.0)
add_executable(xclient_entry ${CMAKE_CURRENT_LIST_DIR}/entry_client.cpp)
target_link_libraries(xclient_entry PRIVATE PkgConfig::XCLIENT_GTK PkgConfig::XLIBS)
set_target_properties(xclient_entry PROPERTIES OUTPUT_NAME entry_client RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/xclients)
