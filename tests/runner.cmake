# The child program the runner tests (and the runner benchmark's reference
# run) start.
add_executable(runner_child ${CMAKE_CURRENT_SOURCE_DIR}/runner_child/main.cpp)
target_link_libraries(runner_child PRIVATE ondrix_warnings)
add_dependencies(ondrix_tests runner_child)
target_compile_definitions(ondrix_tests PRIVATE RUNNER_CHILD="$<TARGET_FILE:runner_child>")
