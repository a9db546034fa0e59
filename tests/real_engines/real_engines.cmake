# The check against the real whisper.cpp and llama.cpp programs: built only by
# `make test-engines` (never by the default build, and not a CTest test).
add_executable(real_engines_check EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/tests/real_engines/real_engines_check.cpp)
target_link_libraries(real_engines_check PRIVATE vorda_test_support)
target_precompile_headers(real_engines_check REUSE_FROM vorda_test_support)
vorda_test_code(real_engines_check)
set_target_properties(real_engines_check PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
