# The MCP client suite: `node --test` in tests/mcp_client, driving the built programs with
# the official MCP client SDK. Skipped (not failed) until scripts/setup has installed its
# npm packages.
find_program(VORDA_NODE node)
if(VORDA_NODE)
  add_test(NAME mcp_client
    COMMAND sh -c "test -d node_modules/@modelcontextprotocol/sdk || { echo 'npm packages missing: run scripts/setup'; exit 77; }; exec \"$0\" --test" ${VORDA_NODE}
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/tests/mcp_client)
  set_tests_properties(mcp_client PROPERTIES
    ENVIRONMENT "VORDA_BIN_DIR=${CMAKE_BINARY_DIR}"
    SKIP_RETURN_CODE 77
    TIMEOUT 300
    LABELS mcp_client)
endif()
